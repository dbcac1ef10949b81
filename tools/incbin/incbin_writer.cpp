/*
 * Turns the files below a list of folders into one C++ source file that holds their paths,
 * offsets, sizes and bytes as arrays. Control runs from the command line through collecting paths
 * and dropping repeated ones to writing: all files are read into memory, the text is built there,
 * and a temporary file is renamed over the source. The first four lines of that text double as the
 * record that a later checked run compares, so the code writing them and the code reading them
 * must change together.
 */
#include "incbin_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Starts with the exact line repairHeader looks for, so a header written from this text is left
// alone on the next run.
const char* const kHeaderText = "#define INCBIN\n"
                                "#include <cstddef>\n"
                                "extern int INCBIN_COUNT;\n"
                                "extern const char* INCBIN_PATH[];\n"
                                "extern size_t INCBIN_OFFSET[];\n"
                                "extern size_t INCBIN_SIZE[];\n"
                                "extern unsigned char INCBIN_CONTENT[];\n";

// The path list line of the source; the up-to-date check compares it whole, so that a renamed
// input (which keeps its old time stamp) still makes the table be written again.
std::string pathLine(const std::vector<std::string>& files)
{
    std::string line = "const char* INCBIN_PATH[" + std::to_string(files.size()) + "] = {";
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0)
            line += ", ";
        line += '"';
        for (char c : files[i]) {
            // Without the added backslash a quote would end the literal early and a backslash
            // would start an escape sequence: the path a\b is written as a\\b.
            if (c == '"' || c == '\\')
                line += '\\';
            line += c;
        }
        line += '"';
    }
    line += "};";
    return line;
}

bool readWholeFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // For an empty file the insertion sets the fail bit on the string stream, not on the input, so
    // the file still counts as read, with zero bytes.
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return false;
    bytes = content.str();
    return true;
}

bool isSourceUpToDate(const std::string& sourcePath, const std::vector<std::string>& files)
{
    std::ifstream in(sourcePath);
    if (!in)
        return false;
    std::string line1, line2, line3, line4;
    std::getline(in, line1);
    std::getline(in, line2);
    std::getline(in, line3);
    std::getline(in, line4);
    const std::string countPrefix = "int INCBIN_COUNT =";
    if (line1.rfind("#define INCBIN_SRC", 0) != 0 || line2.rfind("#include <cstddef>", 0) != 0 ||
        line3.rfind(countPrefix, 0) != 0)
        return false;
    // strtoll skips the blank after the equals sign and stops at the semicolon, so "int
    // INCBIN_COUNT = 12;" gives 12.
    if (std::strtoll(line3.c_str() + countPrefix.size(), nullptr, 10) != (long long)files.size())
        return false;
    if (line4 != pathLine(files))
        return false;

    std::error_code error;
    fs::file_time_type sourceTime = fs::last_write_time(sourcePath, error);
    if (error)
        return false;
    // An input whose time cannot be read counts as changed, which sends the run on to the full
    // write, where a missing file is reported by name. Equal times count as up to date.
    for (const std::string& file : files) {
        fs::file_time_type time = fs::last_write_time(file, error);
        if (error || time > sourceTime)
            return false;
    }
    return true;
}

void repairHeader(const std::string& headerPath)
{
    std::string firstLine;
    {
        std::ifstream in(headerPath);
        if (!in)
            return;
        std::getline(in, firstLine);
    }
    if (firstLine == "#define INCBIN")
        return;
    std::ofstream out(headerPath, std::ios::binary | std::ios::trunc);
    // A failed header write is only reported; writeIncbinSource still returns true, because the
    // source is already in place.
    out << kHeaderText;
    if (!out)
        fprintf(stderr, "incbin: cannot write header %s\n", headerPath.c_str());
}

} // namespace

bool collectIncbinFiles(const std::string& folder, std::vector<std::string>& files)
{
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    // Entries are gathered before any recursion so that they can be sorted: the iterator promises
    // no order. An error on opening or stepping ends the loop and is reported below.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error) {
        fprintf(stderr, "incbin: cannot list folder %s: %s\n", folder.c_str(), error.message().c_str());
        return false;
    }
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().string() < b.path().filename().string();
    });

    for (const fs::directory_entry& entry : entries) {
        std::string name = entry.path().filename().string();
        std::string path = folder + "/" + name;
        std::error_code kindError;
        // The directory test comes before the extension test, so a folder whose name ends in .hlsl
        // is still descended into. An entry whose kind cannot be determined is listed as a file.
        if (entry.is_directory(kindError)) {
            if (!collectIncbinFiles(path, files))
                return false;
            continue;
        }
        if (entry.path().extension() == ".hlsl")
            continue;
        files.push_back(path);
    }
    return true;
}

bool writeIncbinSource(const std::string& headerPath, const std::string& sourcePath,
                       const std::vector<std::string>& files, bool checkUpToDate)
{
    if (checkUpToDate && isSourceUpToDate(sourcePath, files))
        return true;

    // Read everything before writing anything: a file that cannot be read stops the build
    // here, with the old table still in place.
    std::string content;
    std::vector<unsigned long long> offsets;
    std::vector<unsigned long long> sizes;
    for (const std::string& file : files) {
        std::string bytes;
        if (!readWholeFile(file, bytes)) {
            fprintf(stderr, "incbin: cannot read %s; the include table is not written\n", file.c_str());
            return false;
        }
        // The offset is taken before the bytes are appended. Files of 10, 0 and 5 bytes get the
        // offsets 0, 10 and 10, so an empty file shares its offset with the next one.
        offsets.push_back(content.size());
        sizes.push_back(bytes.size());
        content += bytes;
    }

    std::string text;
    text.reserve(content.size() * 4 + 1024);
    // isSourceUpToDate reads these four lines by position; a line added before or between them
    // would make each checked run write again.
    text += "#define INCBIN_SRC\n";
    text += "#include <cstddef>\n";
    text += "int INCBIN_COUNT = " + std::to_string(files.size()) + ";\n";
    text += pathLine(files) + "\n";
    text += "size_t INCBIN_OFFSET[" + std::to_string(files.size()) + "] = {";
    for (size_t i = 0; i < offsets.size(); ++i)
        text += (i > 0 ? ", " : "") + std::to_string(offsets[i]);
    text += "};\n";
    text += "size_t INCBIN_SIZE[" + std::to_string(files.size()) + "] = {";
    for (size_t i = 0; i < sizes.size(); ++i)
        text += (i > 0 ? ", " : "") + std::to_string(sizes[i]);
    text += "};\n";
    text += "unsigned char INCBIN_CONTENT[" + std::to_string(content.size()) + "] = {";
    for (size_t i = 0; i < content.size(); ++i) {
        if (i > 0)
            text += ',';
        if (i % 32 == 0)
            text += '\n';
        // char may be signed, so the cast to unsigned char must come first: the byte 0xC3 would
        // otherwise print as 4294967235 instead of 195.
        text += std::to_string((unsigned)(unsigned char)content[i]);
    }
    text += "};\n";

    // Into a temporary file first, then over the source in one step: an interrupted build
    // never leaves half a table behind.
    std::string tempPath = sourcePath + ".tmp";
    {
        std::ofstream out(tempPath, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the remaining text, so a full disk may show only now; that is why the
        // stream is tested after it.
        out.close();
        if (!out) {
            fprintf(stderr, "incbin: cannot write %s\n", tempPath.c_str());
            std::error_code ignored;
            fs::remove(tempPath, ignored);
            return false;
        }
    }
    std::error_code error;
    fs::rename(tempPath, sourcePath, error);
    if (error) {
        fprintf(stderr, "incbin: cannot replace %s: %s\n", sourcePath.c_str(), error.message().c_str());
        fs::remove(tempPath, error);
        return false;
    }

    repairHeader(headerPath);
    return true;
}

bool generateIncbin(const std::string& headerPath, const std::string& sourcePath, const std::string& folder,
                    bool checkUpToDate)
{
    return generateIncbin(headerPath, sourcePath, std::vector<std::string>{folder}, checkUpToDate);
}

bool generateIncbin(const std::string& headerPath, const std::string& sourcePath,
                    const std::vector<std::string>& folders, bool checkUpToDate)
{
    std::vector<std::string> files;
    // Paths are compared as text and the first occurrence fixes the position: with shaders/common
    // given before shaders, the common files lead the table and are skipped when shaders is
    // walked.
    std::set<std::string> seen;
    for (const std::string& folder : folders) {
        std::vector<std::string> found;
        if (!collectIncbinFiles(folder, found))
            return false;
        // A folder given after its parent has already been collected adds nothing twice.
        for (std::string& path : found)
            if (seen.insert(path).second)
                files.push_back(std::move(path));
    }
    return writeIncbinSource(headerPath, sourcePath, files, checkUpToDate);
}

int runIncbinTool(int argc, const char* const* argv)
{
    bool check = false;
    std::vector<std::string> args;
    // --check is recognised at any position; the remaining arguments keep their order: header,
    // source, then folders.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--check")
            check = true;
        else
            args.push_back(arg);
    }
    if (args.size() < 3) {
        fprintf(stderr, "usage: incbin [--check] <header> <source> <folder>...\n");
        return 2;
    }
    std::vector<std::string> folders(args.begin() + 2, args.end());
    return generateIncbin(args[0], args[1], folders, check) ? 0 : 1;
}
