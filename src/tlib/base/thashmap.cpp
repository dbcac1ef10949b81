// The out-of-line part of THashMap: its one log message.
#include "tlib/base/thashmap.h"

#include "tlib/base/tlog.h"

void hashMapLongProbeWarning()
{
    TLog::print(LOG_WARNING, "Warning: more than 100 jumps");
}
