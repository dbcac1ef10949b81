// Opening files, folders and web pages with the desktop's handler (xdg-open).
// The launch goes through a replaceable runner so that tests record the call and never start
// a program. Plain C-style layer with no engine types; callable from any thread.
#pragma once

// Starts argv[0] with the argument vector argv (null-terminated) without waiting for it.
// Returns true when the program was started.
typedef bool (*OsShellRunner)(const char* const* argv);

// Replaces the runner; null puts back the default, which runs the program by fork and exec
// (never through a shell, so no text is ever interpreted as a command). Returns the old one.
OsShellRunner osShellSetRunner(OsShellRunner runner);

// Hands the target (a path or a URL) to xdg-open as one argument. A target that begins with
// '-' is refused, as the opener would read it as an option. True when the opener was started.
bool osShellOpen(const char* target);

// True when the path names an existing directory.
bool osIsDirectory(const char* path);
