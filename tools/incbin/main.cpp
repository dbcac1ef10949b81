// The include-file generator's command line (see incbin_writer.h).
#include "incbin_writer.h"

int main(int argc, char** argv)
{
    return runIncbinTool(argc, argv);
}
