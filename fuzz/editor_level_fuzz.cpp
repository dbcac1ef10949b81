// Runs the level pre-processing pass over arbitrary bytes, with a scratch data folder that holds
// "templates.xml" and two prefabs (the second instances the first): as a level load, or as a
// spawn with a room of entities the second byte sets. The pass may refuse what it reads but must
// not crash, hang or run out of bounds; whatever it writes must be XML whose top element is
// "scene" or an entity element, and a spawn past its room writes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_quiet_threads.h"
#include "fuzz_scratch.h"
#include "editor/content/content_explorer.h"
#include "editor/editor.h"
#include "editor/entities/entity.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/base/txml.h"

namespace {

// Sends "data/..." into the scratch folder, so "templates.xml" and "prefab/..." come from there.
class ScratchData : public TDataPathResolver {
public:
    explicit ScratchData(const std::string& root) : mRoot(root.c_str()) {}
    TString resolveDataPath(const TString& path) override
    {
        return path.startsWith("data/") ? mRoot + "/" + path : path;
    }

private:
    TString mRoot;
};

void writeFile(const std::string& path, const char* text)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fputs(text, f);
    fclose(f);
}

Editor& fuzzEditor()
{
    static Editor* editor = [] {
        std::string root = scratchFolder().c_str();
        std::string data = root + "/data";
        mkdir(data.c_str(), 0755);
        mkdir((data + "/prefab").c_str(), 0755);
        writeFile(data + "/templates.xml",
                  "<templates><template name=\"lamp\"><properties type=\"cone\" color=\"1 0.8 0.6\" scale=\"3\"/>"
                  "</template><template name=\"heavy\"><properties density=\"3\" pos=\"_ 1 _\"/></template></templates>");
        writeFile(data + "/prefab/crate.xml",
                  "<prefab version=\"1.5.4\"><group pos=\"1 0 0\"><body dynamic=\"true\"><voxbox size=\"4 4 4\"/>"
                  "</body><group layer=\"night\"><light template=\"lamp\"/></group></group></prefab>");
        writeFile(data + "/prefab/stack.xml",
                  "<prefab><group><instance file=\"crate.xml\"/><instance file=\"crate.xml\" pos=\"0 1 0\"/>"
                  "<instance file=\"stack.xml\"/></group></prefab>");
        static ScratchData redirect(root);
        ResourceManager::get().setDataPathResolver(&redirect);
        Editor* made = new Editor();
        made->contentExplorer().waitIdle();
        return made;
    }();
    return *editor;
}

// The content explorer searches on a thread of its own: what it does for an input is finished
// within that input, so that its work never counts towards another input by the timing alone.
struct SearchDoneAtReturn {
    Editor& editor;
    ~SearchDoneAtReturn() { editor.contentExplorer().waitIdle(); }
};

} // namespace

// The editor (and its content search thread) is made before the first input, and the thread
// has gone to sleep by then.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzEditor();
    waitUntilOtherThreadsSleep();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Editor& editor = fuzzEditor();
    const SearchDoneAtReturn searchDone{editor};
    TMemoryStream in, out;
    in.write(data, size);
    // The first byte picks a level load or a spawn, which keeps the templates it read before.
    const bool spawn = size > 0 && (data[0] & 1);
    bool overLimit = false;
    if (spawn)
        editor.processSpawn(in, int64_t(size), size > 1 ? int64_t(data[1]) * 4 : 0, out, overLimit);
    else
        editor.processLevel(in, int64_t(size), TString("night rain"), out, false);
    if (editor.root() != nullptr)
        __builtin_trap(); // the pass leaves no tree behind
    if (overLimit && out.getSize() != 0)
        __builtin_trap(); // content past its room is refused whole

    if (out.getSize() == 0)
        return 0; // a prefab whose top group the layers hide
    TXmlReader xml;
    if (!xml.parse(out, int(out.getSize())))
        __builtin_trap();
    TString top = xml.getName();
    int32_t type = EditorEntities::entityTypeFromName(top.c_str());
    if (type == EditorEntities::Invalid || type == EditorEntities::BaseEntity || type == EditorEntities::ShapeType)
        __builtin_trap();
    return 0;
}
