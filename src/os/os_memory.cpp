// The figures come from the kernel's text files under /proc.
#include "os/os_memory.h"

#include <cstdio>
#include <cstring>

namespace {

// Sum of the "<key>: <n> kB" lines of a /proc file for each of the keys; 0 when none is found.
uint64_t sumKilobyteFields(const char* path, const char* const* keys, int keyCount)
{
    FILE* file = fopen(path, "re");
    if (!file)
        return 0;
    uint64_t total = 0;
    char line[256];
    while (fgets(line, sizeof(line), file)) {
        for (int i = 0; i < keyCount; i++) {
            size_t n = strlen(keys[i]);
            unsigned long long kb = 0;
            if (strncmp(line, keys[i], n) == 0 && line[n] == ':' && sscanf(line + n + 1, "%llu", &kb) == 1)
                total += uint64_t(kb) * 1024;
        }
    }
    fclose(file);
    return total;
}

} // namespace

uint64_t osProcessPrivateBytes()
{
    static const char* const keys[] = {"RssAnon", "VmSwap"};
    return sumKilobyteFields("/proc/self/status", keys, 2);
}

uint64_t osAvailablePhysicalMemory()
{
    static const char* const keys[] = {"MemAvailable"};
    return sumKilobyteFields("/proc/meminfo", keys, 1);
}
