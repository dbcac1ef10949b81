// Process entry. The arguments are handed to the start-up routine as they came, so that the
// command-line options ("-nolog", "-gfxapi OpenGL", "-frames N", ...) take effect.
#include "app/startup.h"
#include "os/os_stop.h"

#if defined(__SANITIZE_ADDRESS__)
// The desktop-bus library that the video system loads keeps read buffers that only its own
// process-wide shutdown frees, which no library may call on the application's behalf. They are
// not the engine's leaks, so the leak checker is told to pass over them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// The software OpenGL driver runs threads of its own that the race checker cannot see into;
// its internal locking is not the engine's to check.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\n";
}
#endif

// The stop signals are caught before anything of the program runs: the loader, the libraries'
// initialisers and the program's own take a noticeable time on a loaded machine, and a SIGTERM
// met by the default action then would end the run without a word. The entry in .preinit_array
// runs before every initialiser (the sanitizers put their own start there and intercept the
// signal calls, so under them the handler comes first thing in main instead).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {
void catchStopSignalsFirst(int, char**, char**)
{
    osCatchStopSignals();
}
}  // namespace
__attribute__((section(".preinit_array"), used)) static void (*const kCatchStopSignalsFirst)(int, char**, char**) =
    &catchStopSignalsFirst;
#endif

int main(int argc, char** argv)
{
    osCatchStopSignals();
    return gameMain(argc, argv);
}
