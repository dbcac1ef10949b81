#include "script/script_natives.h"

void linkScriptNatives()
{
    linkCoreNatives();
    linkEntityNatives();
    linkEventNatives();
}
