// The level pre-processing pass: every level the game loads from XML, and every prefab or XML
// text a script spawns, is read into an editor tree here and written back in export form.
#include "editor/editor.h"

#include <atomic>
#include <mutex>

#include "editor/entities/entity.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tstream.h"
#include "tlib/base/txml.h"

using namespace EditorEntities;

namespace {

// One pass at a time: a second one (a nested spawn, another loading thread) is refused loudly
// rather than queued behind the first.
std::atomic<bool> gPassRunning{false};
std::recursive_mutex gEntityModelMutex;

} // namespace

PreprocessClaim::PreprocessClaim()
{
    bool expected = false;
    mHeld = gPassRunning.compare_exchange_strong(expected, true, std::memory_order_acquire);
}

PreprocessClaim::~PreprocessClaim()
{
    if (mHeld)
        gPassRunning.store(false, std::memory_order_release);
}

EntityModelLock::EntityModelLock()
{
    gEntityModelMutex.lock();
}

EntityModelLock::~EntityModelLock()
{
    gEntityModelMutex.unlock();
}

bool Editor::processLevel(TInputStream& in, int64_t byteCount, const TString& layers, TOutputStream& out,
                          bool keepCaches)
{
    bool overLimit = false;
    return runPass(in, byteCount, layers, out, keepCaches, false, -1, overLimit);
}

bool Editor::processSpawn(TInputStream& in, int64_t byteCount, int64_t maxEntities, TOutputStream& out,
                          bool& overLimit)
{
    return runPass(in, byteCount, TString(), out, true, true, maxEntities, overLimit);
}

bool Editor::runPass(TInputStream& in, int64_t byteCount, const TString& layers, TOutputStream& out, bool keepCaches,
                     bool spawn, int64_t entityBound, bool& overLimit)
{
    overLimit = false;
    PreprocessClaim claim;
    if (!claim.held()) {
        TLog::print(LOG_ERROR, "Level pre-processing started while another pass runs; this one is refused");
        return false;
    }
    EntityModelLock lock;
    mInPass = true;

    loadTemplates(!keepCaches);
    resetScene(!keepCaches);
    mSpawnPass = spawn;
    mPassEntityBound = entityBound;
    mPassOverBound = false;
    mRoot = loadSceneXml(in, byteCount);
    overLimit = mPassOverBound;
    mSpawnPass = false;
    mPassEntityBound = -1;
    mPassOverBound = false;
    const bool parsed = mLastLoadParsed && !overLimit;

    // Only the requested layers are visible, whatever the file stored.
    for (auto& layer : mLayers)
        layer.second = false;
    {
        TArray<TString> requested = layers.splitWords(' ');
        for (const TString& name : requested)
            mLayers.set(name, true);
    }

    // A top entity hidden by the layers (a prefab's layered group) leaves the output empty, and
    // so does content refused whole.
    if (mRoot && !overLimit && passesLayerFilter(mRoot)) {
        TXmlWriter xml;
        writeDocument(xml, true, false);
        xml.save(out);
    }

    resetScene(!keepCaches);
    clearVoxObjectCache(false);
    mInPass = false;
    return parsed;
}
