/*
 * Multiplies statvfs block counts by the fragment size, widened to 64 bits first so large disks do
 * not overflow: 1000 blocks of 4096 give 4096000 bytes.
 */
#include "platform/os/os_diskspace.h"

#include <sys/statvfs.h>

bool osDiskSpace(const char* path, uint64_t* totalBytes, uint64_t* freeBytes)
{
    struct statvfs st;
    if (!path || !totalBytes || !freeBytes || statvfs(path, &st) != 0)
        return false;
    *totalBytes = static_cast<uint64_t>(st.f_blocks) * static_cast<uint64_t>(st.f_frsize);
    *freeBytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
    return true;
}
