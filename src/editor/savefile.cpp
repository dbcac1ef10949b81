#include "editor/savefile.h"

#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstream.h"

bool saveFileReplacing(const TString& path, const TMemoryStream& bytes)
{
    if (path.isEmpty())
        return false;
    const bool inArchive = path.contains(".zip/");
    const TString target = inArchive ? path : path + ".tmp";
    TFileOutputStream out;
    if (!out.open(target, false))
        return false;
    bool ok = out.writeRaw(bytes.getData(), bytes.getSize());
    ok = out.close() && ok;
    if (inArchive)
        return ok;
    if (ok && moveFile(target, path))
        return true;
    deletePath(target, false);
    return false;
}
