/*
 * Reads the kernel's names through uname and the user's message locale from the environment.
 */
#include "os/os_system.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void copyText(char* out, const char* text)
{
    // Longer text is cut to 64 bytes plus the terminating 0, so out must hold 65.
    snprintf(out, 65, "%s", text ? text : "");
}

}  // namespace

bool osKernelInfo(OsKernelInfo* info)
{
    if (!info)
        return false;
    memset(info, 0, sizeof *info);
    struct utsname names;
    if (uname(&names) != 0)
        return false;
    copyText(info->name, names.sysname);
    copyText(info->release, names.release);
    copyText(info->machine, names.machine);
    return true;
}

const char* osUserLocale()
{
    static const char* const kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* variable : kVariables) {
        const char* value = getenv(variable);
        if (!value || !*value)
            continue;
        // The first non-empty variable decides: LC_ALL=C with LANG=de_DE.UTF-8 gives "", and LANG
        // is never read.
        if (strcmp(value, "C") == 0 || strcmp(value, "POSIX") == 0 || strncmp(value, "C.", 2) == 0)
            return "";
        // Points into the environment, so a later setenv can invalidate it.
        return value;
    }
    return "";
}
