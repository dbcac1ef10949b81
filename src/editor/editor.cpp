#include "editor/editor.h"

#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstream.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

Editor::Editor(TRendererContext* renderer) : mRenderer(renderer) {}

Editor::~Editor()
{
    // What the edited levels loaded lives in caches the editor does not own.
    if (getVoxCache())
        getVoxCache()->clear();
    if (getPaletteManager())
        getPaletteManager()->clear();
}

bool Editor::restoreState(TInputStream& in)
{
    TString path = in.readCString();
    if (in.hasError())
        return false;
    mLevelPath = path;
    return true;
}

bool Editor::saveState(TOutputStream& out)
{
    out.writeCString(mLevelPath.c_str());
    return !out.hasError();
}

void Editor::update(GameInput& input)
{
    (void)input;
}

void Editor::render() {}

bool Editor::openLevel(const TString& path)
{
    TLogFlagScope tag(LOG_TAG_LOADING);
    TLog::printf(LOG_INFO, "Loading: %s", path.c_str());
    mLevelPath = path;
    mActive = true;
    return !path.isEmpty() && fileExists(path);
}

void Editor::deactivate(bool closeSelection, bool clearCaches)
{
    (void)closeSelection;
    (void)clearCaches;
    mActive = false;
}

void Editor::storePlayTransform(int32_t entityId, const TTransform& transform)
{
    bool existed = false;
    auto* entry = mPlayTransforms.insert(entityId, transform, &existed);
    if (existed)
        entry->second = transform;
}
