// Opens arbitrary bytes as a zip archive and reads every entry, directly and through the file
// streams the loaders use: truncated, corrupt or hostile archives must fail with a log line,
// never crash, hang or allocate by an unchecked size.
#include "fuzz_scratch.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tzip.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TString path = scratchFolder() + "/input.zip";
    if (!writeFile(path, data, size))
        return 0;

    if (ZipFile* zip = openZipArchive(path)) {
        TArray<TString> names;
        listZipEntries(path, names);
        int64_t count = zip->getEntryCount();
        for (int64_t i = 0; i < count && i < 32; ++i) {
            zip->getEntryName(i);
            zip->getStoredSize(i);
            ZipFileInputStream* entry = zip->openEntry(i);
            if (!entry)
                continue;
            uint8_t buffer[65536];
            // Reading stops at a failure, at the end, or after 16 MB (methods other than
            // deflate may expand further than the reader checks for).
            for (uint64_t total = 0; total < (16u << 20) && !entry->atEnd(); total += sizeof(buffer)) {
                uint64_t left = entry->getSize() - entry->getPosition();
                if (!entry->read(buffer, left < sizeof(buffer) ? left : sizeof(buffer)))
                    break;
            }
            delete entry;
        }
        for (int32_t i = 0; i < names.size() && i < 32; ++i) {
            TString entryPath = path + "/" + names[i];
            zipPathExists(entryPath);
            // The loaders' way in: a file stream on "<archive>/<entry>", read into a block sized
            // by what the stream reports, as the model and image loaders do.
            TFileInputStream in(entryPath);
            if (!in.isOpen())
                continue;
            uint32_t size = in.getSize();
            if (void* block = malloc(size ? size : 1)) {
                in.read(block, size);
                free(block);
            }
        }
        closeZipArchive(path);
    }
    remove(path.c_str());
    return 0;
}
