#include "script/script_natives.h"

#include "script/script_userdata.h"
#include "script/ui/ui_natives.h"

void linkScriptNatives()
{
    registerScriptUserdataTypes();
    linkCoreNatives();
    linkEntityNatives();
    linkEventNatives();
    linkRegistryNatives();
    linkFlowNatives();
    linkUiCoreNatives();
}
