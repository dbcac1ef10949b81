// xdg-open by fork and exec behind the OS layer's shell interface.
#include "os/os_shell.h"

#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Double fork: the child starts the grandchild and ends at once, so the caller reaps it
// immediately and the opener, which may live long, never becomes a zombie of the game.
static bool forkExecRunner(const char* const* argv)
{
    if (!argv || !argv[0])
        return false;
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        pid_t grandchild = fork();
        if (grandchild == 0) {
            execvp(argv[0], const_cast<char* const*>(argv));
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static std::atomic<OsShellRunner> g_runner{forkExecRunner};

OsShellRunner osShellSetRunner(OsShellRunner runner)
{
    OsShellRunner old = g_runner.exchange(runner ? runner : forkExecRunner);
    return old == forkExecRunner ? nullptr : old;
}

bool osShellOpen(const char* target)
{
    if (!target || !target[0] || target[0] == '-')
        return false;
    const char* argv[] = {"xdg-open", target, nullptr};
    return g_runner.load()(argv);
}

bool osIsDirectory(const char* path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
