// Feeds arbitrary bytes to the readers of a mod folder and of a download's header: the input is
// cut at each "@@@\n" into "info.txt", "spawn.txt", "id.txt" and a framed reply's header block.
// Broken or hostile files must give a failed or empty result, never a crash, a hang or a path
// outside the mod folder.
#include "fuzz_scratch.h"
#include "platform/mods/mod_info.h"
#include "platform/pros/pros_client.h"
#include "platform/workshop/steam_workshop.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstring.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = [] {
        const std::string root = scratchFolder().c_str();
        createFolder((root + "/Mod/prefabs").c_str());
        FILE* prefab = fopen((root + "/Mod/prefabs/car.xml").c_str(), "wb");
        if (prefab)
            fclose(prefab);
        return root + "/Mod";
    }();

    static const char* const kFiles[3] = {"info.txt", "spawn.txt", "id.txt"};
    const char* const marker = "@@@\n";
    const uint8_t* piece = data;
    const uint8_t* end = data + size;
    std::string header;
    for (int part = 0; part < 4; part++) {
        const uint8_t* next = end;
        for (const uint8_t* p = piece; p + 4 <= end; p++)
            if (memcmp(p, marker, 4) == 0) {
                next = p;
                break;
            }
        if (part < 3)
            writeFile(TString((folder + "/" + kFiles[part]).c_str()), piece, size_t(next - piece));
        else
            header.assign(reinterpret_cast<const char*>(piece), size_t(next - piece));
        piece = next == end ? end : next + 4;
    }

    ModInfo mod;
    if (mod.load("builtin-fuzz", folder.c_str())) {
        mod.getLocalisedName();
        mod.getCopyFolderName();
    }
    mod.hasSpawnables();
    CSteamWorkshop workshop;
    workshop.readItemIdFile(folder.c_str());
    parseContentLength(header.c_str());
    return 0;
}
