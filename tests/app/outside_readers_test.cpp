// What the engine writes for others to read, checked by standard tools that are not the engine's
// own readers: its zip archives (unzip), its registry files (xmllint), the crash report's JSON
// (Python's json module), its PNG files (pngcheck) and its compressed streams (Python's zlib).
// scripts/setup installs the tools; a tool that is missing fails the test, it never skips it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "app/crash/crash_handler.h"
#include "app/crash/crash_report.h"
#include "game_test_support.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tzip.h"
#include "tlib/gfx/timagecoder_png.h"

namespace {

// The tool's full path from PATH; empty (and a failure that says how to get it) when missing.
std::string findTool(const std::string& name)
{
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    ADD_FAILURE() << "the standard tool \"" << name << "\" is not installed: run scripts/setup";
    return std::string();
}

struct ToolRun {
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

// Runs the tool with these arguments (no shell), collecting what it prints.
ToolRun runTool(const std::string& tool, const std::vector<std::string>& args)
{
    ToolRun run;
    std::string path = findTool(tool);
    if (path.empty())
        return run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    char chunk[4096];
    ssize_t n;
    while ((n = read(out[0], chunk, sizeof chunk)) > 0)
        run.output.append(chunk, size_t(n));
    close(out[0]);
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

void crashReportStrings(TJson::Element& root)
{
    // Text as a crash brings it in: control bytes from a script's error, a Windows path.
    root["script_error"] = TJson::Element("line 3: unexpected \x01\x1f \"symbol\"\n\tnear 'end'");
    root["C:\\mods\\local"] = TJson::Element("tab\there");
    root["memory"]["registry"] = TJson::Element(123);
}

} // namespace

TEST(OutsideReadersTest, StandardToolsReadWhatTheEngineWrites)
{
    if (ResourceManager::get().getSettingsFolder().isEmpty())
        ResourceManager::get().initUserFolders();
    ScratchFolder dir;

    // ---- Registry files, as a running game saves them ----
    {
        GameFixture f(TRendererContext::kApiOpenGL);
        ASSERT_TRUE(f.runUntil(GAME_STATE_SPLASH));
        Registry& reg = *f.game->getRegistry();
        reg.setString("savegame.message", "quotes \" and <angles> & ampersands");
        for (const char* branch : {"options", "savegame"}) {
            std::string path = dir / (std::string(branch) + ".xml");
            reg.saveXml(branch, TString(path.c_str()));
            ToolRun xmllint = runTool("xmllint", {"--noout", path});
            EXPECT_EQ(xmllint.exitCode, 0) << branch << ":\n" << xmllint.output;
        }

        // Keys may hold what no XML element name may: a piece beginning with a digit ("2d"), a
        // piece of 70,000 bytes (libxml2 takes no name of 50,000). A value XML cannot hold at
        // all (a control character, a byte of broken UTF-8), set by a script of the game's, is
        // refused with a WARNING and the old value kept. The file is one the tools read, and
        // the engine and xmllint read the same keys and values back.
        const std::string longPiece(70000, 'k');
        reg.setInt("options.2d.scale", 2);
        reg.setString(("savegame.mod." + longPiece).c_str(), "long");
        LogCapture log(LOG_WARNING);
        ASSERT_TRUE(f.game->getMenuScreen()->mLua.runString(
            "SetString('savegame.mod.bell', 'ding')  SetString('savegame.mod.bell', 'ding\\7')\n"
            "SetString('savegame.mod.latin', 'caf\\233')  SetString('game.latin', 'caf\\233')\n"));
        EXPECT_EQ(log.count("Registry: savegame.mod.bell is not set: the value of 5 bytes holds the control character "
                            "U+0007 at byte 4"),
                  1u)
            << log.text();
        EXPECT_EQ(log.count("Registry: savegame.mod.latin is not set: the value of 4 bytes holds the byte 0xE9"), 1u)
            << log.text();
        EXPECT_EQ(reg.getString("game.latin"), "caf\xe9") << "a branch no file keeps takes any bytes";
        for (const char* branch : {"options", "savegame"}) {
            const std::string path = dir / (std::string("keys-") + branch + ".xml");
            reg.saveXml(branch, TString(path.c_str()));
            const ToolRun xmllint = runTool("xmllint", {"--noout", path});
            EXPECT_EQ(xmllint.exitCode, 0) << branch << ":\n" << xmllint.output.substr(0, 2000);
        }
        Registry back;
        ASSERT_TRUE(back.loadXml("options", TString((dir / "keys-options.xml").c_str())));
        ASSERT_TRUE(back.loadXml("savegame", TString((dir / "keys-savegame.xml").c_str())));
        EXPECT_EQ(back.getInt("options.2d.scale"), 2);
        EXPECT_EQ(back.getString(("savegame.mod." + longPiece).c_str()), "long");
        EXPECT_EQ(back.getString("savegame.mod.bell"), "ding");
        EXPECT_FALSE(back.hasKey("savegame.mod.latin"));
        const ToolRun bell =
            runTool("xmllint", {"--xpath", "string(/registry/savegame/mod/bell/@value)", dir / "keys-savegame.xml"});
        EXPECT_EQ(bell.output, "ding\n");
    }

    // ---- The crash report's JSON ----
    addCrashCallback(crashReportStrings);
    std::string report = dir / "error.yaml";
    ScratchFolder::writeFile(report, makeErrorYamlText().c_str());
    uninstallCrashHandler(); // empties the callback list again
    ToolRun jsonTool = runTool("python3", {"-m", "json.tool", report});
    EXPECT_EQ(jsonTool.exitCode, 0) << jsonTool.output;
    ToolRun fields = runTool("python3", {"-c",
                                         "import json, sys\n"
                                         "d = json.load(open(sys.argv[1]))\n"
                                         "assert d['C:\\\\mods\\\\local'] == 'tab\\there', d\n"
                                         "assert d['script_error'].startswith('line 3: unexpected \\x01\\x1f \"symbol\"'), d\n",
                                         report});
    EXPECT_EQ(fields.exitCode, 0) << fields.output;

    // ---- A PNG ----
    std::string png = dir / "shot.png";
    {
        std::vector<uint8_t> pixels(64 * 32 * 4);
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = uint8_t(i * 7);
        TFileOutputStream out(TString(png.c_str()), false);
        TPngEncoder encoder;
        ASSERT_TRUE(encoder.begin(&out, 64, 32));
        ASSERT_TRUE(encoder.encode(pixels.data(), true));
        ASSERT_TRUE(out.close());
    }
    ToolRun pngcheck = runTool("pngcheck", {png});
    EXPECT_EQ(pngcheck.exitCode, 0) << pngcheck.output;

    // ---- A zip archive, written through file streams as mods and crash archives are ----
    TString archive((dir / "pack.zip").c_str());
    const std::string readme = "a mod's read-me\r\nsecond line\n";
    {
        TFileOutputStream a(archive + "/info.txt", false);
        a.writeBytes(readme.data(), readme.size());
        TFileOutputStream b(archive + "/levels//one/level.xml", false);
        b.writeBytes("<scene/>", 8);
    }
    ZipFile* zip = openZipArchive(archive);
    ASSERT_NE(zip, nullptr);
    ASSERT_TRUE(zip->addFile("shot.png", TString(png.c_str())));
    ASSERT_TRUE(closeZipArchive(archive));
    ToolRun unzip = runTool("unzip", {"-t", archive.c_str()});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output;
    EXPECT_NE(unzip.output.find("levels/one/level.xml"), std::string::npos) << unzip.output;
    EXPECT_EQ(runTool("unzip", {"-p", archive.c_str(), "info.txt"}).output, readme);

    // ---- A compressed stream, as the binary saves write it (never finished: no trailer) ----
    std::string data;
    for (int i = 0; i < 30000; i++)
        data += char('a' + (i * 7919) % 23);
    std::string packed = dir / "level.bin";
    {
        TFileOutputStream file(TString(packed.c_str()), false);
        {
            TCompressedOutputStream out(file, 6);
            out.write(data.data(), data.size());
        }
        ASSERT_TRUE(file.close());
    }
    ToolRun inflate = runTool("python3", {"-c",
                                          "import sys, zlib\n"
                                          "d = zlib.decompressobj()\n"
                                          "sys.stdout.buffer.write(d.decompress(open(sys.argv[1], 'rb').read()))\n",
                                          packed});
    EXPECT_EQ(inflate.exitCode, 0);
    EXPECT_EQ(inflate.output, data);
}
