// Size and free space of the file system under a path (statvfs). Plain C-style layer with no
// engine types, like the rest of the OS file calls; callable from any thread.
#pragma once

#include <cstdint>

// totalBytes receives the size of the file system that holds the path, freeBytes the bytes
// available to this user. False on failure, and neither output is touched then.
bool osDiskSpace(const char* path, uint64_t* totalBytes, uint64_t* freeBytes);
