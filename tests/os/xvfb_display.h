// A private virtual X server for the tests that need a display. The first test that asks
// starts Xvfb on a display number that the server picks itself (so parallel test programs
// never collide) and points DISPLAY at it; it is stopped when the program exits. Where no
// server can be started, failure() says why, and the tests skip with that reason (under CI they
// fail with it). A test that needs a server that behaves otherwise when its last client leaves
// starts an XvfbServer.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// An Xvfb server of its own on a display number that the server picks itself. `rule` is how it
// takes the last client's leaving: "-noreset" (carries on as it is) or "-terminate" (ends). On
// failure `failure` says why.
struct XvfbServer {
    // How long a start may take before the server is taken for hung: far past the slowest start
    // seen on a machine whose every core was busy (19 s).
    static constexpr int kHangGuardMs = 180000;

    pid_t pid = -1;
    std::string display;  // ":N"
    std::string failure;

    explicit XvfbServer(const char* rule)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            failure = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        pid = fork();
        if (pid < 0) {
            failure = std::string("fork: ") + std::strerror(errno);
            return;
        }
        if (pid == 0) {
            // The server must not outlive a test program that crashes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                   rule, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The server prints its display number once it listens, or ends (the pipe then reads
        // empty). On a loaded machine that takes as long as it takes: a slow start is not a
        // missing server, so the only bound is a guard against a server that hangs.
        std::string number;
        bool ended = false;
        pollfd wait{fds[0], POLLIN, 0};
        while (poll(&wait, 1, kHangGuardMs) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1) {
                ended = true;
                break;
            }
            if (c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            stop();
            failure = ended ? "no X server could be started (Xvfb missing or failed)"
                            : "the X server printed no display number in " + std::to_string(kHangGuardMs / 1000) +
                                  " s: taken for hung";
            return;
        }
        display = ":" + number;
    }
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return failure.empty(); }
    // Ends the server (one that ended by itself is reaped).
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

class XvfbDisplay {
public:
    static XvfbDisplay& instance()
    {
        static XvfbDisplay display;
        return display;
    }

    bool ok() const { return server_.ok(); }
    const std::string& failure() const { return server_.failure; }

private:
    XvfbDisplay() : server_("-noreset")
    {
        if (!server_.ok())
            return;
        setenv("DISPLAY", server_.display.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("SDL_VIDEODRIVER", "x11", 1);
        std::atexit([] { instance().server_.stop(); });
    }

    XvfbServer server_;
};
