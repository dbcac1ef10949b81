// Process entry. The arguments are handed to the start-up routine as they came, so that the
// command-line options ("-nolog", "-gfxapi OpenGL", "-frames N", ...) take effect.
#include "app/startup.h"

int main(int argc, char** argv)
{
    return gameMain(argc, argv);
}
