#include "script/script_natives.h"

#include "script/script_userdata.h"

void linkScriptNatives()
{
    registerScriptUserdataTypes();
    linkCoreNatives();
    linkEntityNatives();
    linkEventNatives();
}
