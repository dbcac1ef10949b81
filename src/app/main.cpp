// Process entry. The arguments are handed to the start-up routine as they came, so that the
// command-line options ("-nolog", "-gfxapi OpenGL", "-frames N", ...) take effect.
#include "app/startup.h"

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
// its internal locking is not the engine's to check (the test programs say the same).
extern "C" const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\n";
}
#endif

int main(int argc, char** argv)
{
    return gameMain(argc, argv);
}
