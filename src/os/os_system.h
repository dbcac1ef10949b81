// Facts about the machine and the user's session that only system calls know: the kernel's
// name and release, and the user's locale. Any thread; nothing is cached. Files that describe
// the machine (/etc/os-release, /proc/cpuinfo, /proc/meminfo) are read by their users through
// the ordinary file streams.
#pragma once

// The kernel as uname reports it; every text is 0-terminated and empty when unknown.
struct OsKernelInfo {
    char name[65];     // "Linux"
    char release[65];  // "6.1.0-18-amd64"
    char machine[65];  // "x86_64"
};

// False, with every text empty, when the system refuses.
bool osKernelInfo(OsKernelInfo* info);

// The user's locale name as the environment gives it (LC_ALL, then LC_MESSAGES, then LANG),
// e.g. "en_GB.UTF-8"; "" when none is set or it is the plain "C"/"POSIX" locale.
const char* osUserLocale();
