// The include-file generator: turns the files below one or more folders into a C++ source
// file whose tables hold their paths and bytes, so that the program carries them compiled in
// (the built-in include table: INCBIN_COUNT, INCBIN_PATH, INCBIN_OFFSET, INCBIN_SIZE and
// INCBIN_CONTENT, declared by include/incbin.h). The build runs it as a host tool before the
// engine library is linked, which is why it uses the standard library only. Single-threaded.
//
//   std::vector<std::string> folders = {"shaders"};
//   if (!generateIncbin("include/incbin.h", "build/builtin_shaders.cpp", folders, false))
//       return 1; // a message naming the file has gone to stderr
#pragma once

#include <string>
#include <vector>

// Appends the path (folder + "/" + name) of every file below the folder, descending into
// sub-folders in place. Entries are taken in byte order of their names, so that the table is
// the same on every machine. Files with the extension ".hlsl" are left out. False, with a
// message, when the folder cannot be listed.
bool collectIncbinFiles(const std::string& folder, std::vector<std::string>& files);

// Writes the source file for the files, in list order, and puts the header back into its
// expected form when it exists and its first line is not "#define INCBIN" (a missing header is
// not created). With checkUpToDate nothing is written when the source already lists exactly
// these paths and no file is newer than it.
// Every listed file must be readable: otherwise nothing is written and the result is false,
// with a message naming the file, so that a build never embeds a table with holes. The source
// is replaced in one step; a failed write leaves the old one.
bool writeIncbinSource(const std::string& headerPath, const std::string& sourcePath,
                       const std::vector<std::string>& files, bool checkUpToDate);

// Collects one folder, or several one after another into one list (a path met twice is kept
// once), and writes the source. False when a folder cannot be listed or the writing fails.
bool generateIncbin(const std::string& headerPath, const std::string& sourcePath, const std::string& folder,
                    bool checkUpToDate);
bool generateIncbin(const std::string& headerPath, const std::string& sourcePath,
                    const std::vector<std::string>& folders, bool checkUpToDate);

// The command line: incbin [--check] <header> <source> <folder>... Returns the process exit
// code: 0 on success, 1 when generating failed, 2 for a malformed command line.
int runIncbinTool(int argc, const char* const* argv);
