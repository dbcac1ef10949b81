// The content explorer's window and tree: the roots, the hand-over to the search thread, and
// the drawing of the nodes. Placement, preview and local copies are content_placement.cpp and
// content_copy.cpp.
#include "editor/content/content_explorer.h"

#include <algorithm>
#include <cmath>

#include "editor/content/content_search_thread.h"
#include "editor/editor.h"
#include "editor/editor_host.h"
#include "editor/entities/entity.h"
#include "tlib/base/tresource.h"
#include <imgui.h>
#include <imgui_internal.h>

using namespace EditorEntities;

// Starts the search thread and creates the entities that previews reuse. No rebuild is asked for
// here, so the tree stays empty until the first refresh.
EditorContentExplorer::EditorContentExplorer(Editor& editor) : mEditor(editor)
{
    mThread = new EditorContentExplorerSearchThread(*this);
    mThread->start();
    mPreviewVox = mEditor.createEntity("vox");
    mPreviewVoxBox = mEditor.createEntity("voxbox");
    mPreviewInstance = mEditor.createEntity("instance");
    mPreviewVoxScript = mEditor.createEntity("voxscript");
}

EditorContentExplorer::~EditorContentExplorer()
{
    // The thread goes first: it works on this object's tree and lock, which are destroyed after
    // this body.
    delete mThread;
    for (Entity* e : {mPreviewVox, mPreviewVoxBox, mPreviewInstance, mPreviewVoxScript})
        mEditor.deleteEntity(e);
}

// ---- Requests ------------------------------------------------------------------------------------------

TArray<TString> EditorContentExplorer::modRootsSnapshot() const
{
    return TArray<TString>();
}

// Gathers what a rebuild needs on the calling thread, then hands it over under the lock. The slow
// calls to the host and the resource manager come before the lock is taken.
void EditorContentExplorer::askRebuild()
{
    // The thread reads copies: the editor's file and mod may change while it lists.
    TArray<ModRoot> mods;
    if (EditorHost* host = mEditor.host()) {
        TArray<EditorHost::ModRef> refs;
        host->listMods(refs);
        for (const EditorHost::ModRef& r : refs)
            mods.push(ModRoot{r.id, r.name, r.folder});
    }
    // The roots' folders as the resource manager resolves them now (level, mod, data redirects).
    static const char* const kRootPaths[][2] = {
        {"LEVEL", "LEVEL"},        {"MOD", "MOD"},           {"vox", ""},
        {"brush", ""},             {"prefab", ""},           {"animation", ""},
        {"voxscript", ""},         {"script", ""},           {"snd/ambience", ""},
        {"snd/light", ""},         {"BUILT-IN", "BUILT-IN"},
    };
    // A document of no mod (or no file) has no "MOD" ("LEVEL") folder: that root stays empty
    // rather than asking the resource manager for a folder it does not have.
    const ResourceManager& resources = ResourceManager::get();
    // Parallel arrays: entry i of one belongs to entry i of the other, and rebuildRoots matches
    // them to the roots by name. A root without a folder still gets an empty entry to keep them
    // aligned.
    TArray<TString> rootNames, rootFolders;
    // The second column is the path prefix. When it is set, the prefix itself is resolved; when it
    // is empty, the root is a data category and its name is resolved without a base path.
    for (const auto& r : kRootPaths) {
        rootNames.push(r[0]);
        const TString prefix(r[1]);
        if ((prefix == "MOD" && resources.getModFolder().isEmpty()) ||
            (prefix == "LEVEL" && resources.getLevelFolder().isEmpty()))
            rootFolders.push(TString());
        else
            rootFolders.push(r[1][0] ? resolveResourcePath(r[1]) : resolveResourcePath(TString(), r[0]));
    }
    // The gate is closed before the lock is taken and opened after it is released, so it stays
    // closed for as long as this thread waits for or holds the lock. The other requests and
    // drawWindow keep the same order.
    mThread->gateEvent.reset();
    mLock.lock();
    mRebuildRootNames = rootNames;
    mRebuildRootFolders = rootFolders;
    mRebuildFilePath = mEditor.filePath();
    mRebuildModId = mEditor.currentModFolder().isEmpty() ? TString() : mEditor.currentModId();
    mRebuildMods = mods;
    // Search results are tied to this number: while a filter is set, drawNode shows only nodes
    // whose matchGeneration equals it. Raising it hides the old results at once.
    generation++;
    mThread->sharedRebuild = true;
    // A rebuild drops every search result: the active filter is searched again.
    if (filterText[0]) {
        // A second step gives the search a number of its own: from 7, the rebuild makes it 8 and
        // the search 9, and 9 is what the thread is given.
        generation++;
        mThread->sharedFilter.set(TString(filterText));
        mThread->sharedGeneration = generation;
        mThread->sharedSubobjects = searchSubobjects;
    }
    // Reset before the wake, so that waitIdle called right after this request does not return on
    // the signal of an earlier job.
    mThread->doneEvent.reset();
    mThread->wakeEvent.set();
    mLock.unlock();
    mThread->gateEvent.set();
}

// Starts a search for the text and makes it the field's content. Results of the previous search
// disappear at once, because the generation moves on.
void EditorContentExplorer::askSearch(const TString& text)
{
    // The field holds 255 characters and a terminator; longer text is cut there, while the thread
    // gets the whole of it. drawWindow passes a TString copy of filterText, so the buffer is not
    // printed onto itself.
    snprintf(filterText, sizeof(filterText), "%s", text.c_str());
    mThread->gateEvent.reset();
    mLock.lock();
    generation++;
    mThread->sharedFilter.set(text);
    mThread->sharedGeneration = generation;
    mThread->sharedSubobjects = searchSubobjects;
    // With an empty filter drawNode shows the whole tree again, so the thread is also asked for a
    // Restore of the open nodes.
    if (text.isEmpty())
        mThread->sharedOpenRequest = OpenCommand::Restore;
    mThread->doneEvent.reset();
    mThread->wakeEvent.set();
    mLock.unlock();
    mThread->gateEvent.set();
}

// Opens, closes or restores the tree on the search thread. The generation is left alone, so the
// current search results stay visible. There is one slot for the command: a later one replaces one
// that has not been taken yet.
void EditorContentExplorer::askOpenCommand(OpenCommand command)
{
    mThread->gateEvent.reset();
    mLock.lock();
    mThread->sharedOpenRequest = command;
    mThread->doneEvent.reset();
    mThread->wakeEvent.set();
    mLock.unlock();
    mThread->gateEvent.set();
}

void EditorContentExplorer::waitIdle()
{
    mThread->doneEvent.wait();
}

bool EditorContentExplorer::isIdle()
{
    // A wait of zero time only asks for the state, so the frame is not held up while the thread
    // works.
    return mThread->doneEvent.wait(0);
}

// Only marks the refresh; drawWindow starts the rebuild when nothing points into the tree. The
// pending copy is dropped because its node belongs to the old tree, and because drawWindow would
// otherwise hold the rebuild back.
void EditorContentExplorer::requestRefresh()
{
    refreshPending = true;
    clearPending();
    if (mPreviewInstance)
        mPreviewInstance->props.setValue("file", TString());
}

// ---- Roots (search thread, lock held) -------------------------------------------------------------------

void EditorContentExplorer::rebuildRoots()
{
    // Destroys the whole tree, so node pointers such as dragNode, mPendingNode or a result of
    // findNode do not survive this call. From here on only the mRebuild copies are read, not the
    // editor.
    mRoots.clear();
    if (!mRebuildFilePath.isEmpty())
        mRoots.push(ContentNode::root("LEVEL", "LEVEL", TString()));
    if (!mRebuildModId.isEmpty())
        mRoots.push(ContentNode::root("MOD", "MOD", TString()));
    static const char* const kCategories[] = {"vox",    "brush",  "prefab",       "animation",
                                              "voxscript", "script", "snd/ambience", "snd/light"};
    for (const char* c : kCategories)
        mRoots.push(ContentNode::root(c, TString(), c));
    mRoots.push(ContentNode::root("BUILT-IN", "BUILT-IN", TString()));
    ContentNode others = ContentNode::root("OTHER-MODS", TString(), TString());
    // This root stands for no folder of its own: its children are filled in right here from the
    // mod list.
    others.needsListing = false;
    for (const ModRoot& m : mRebuildMods) {
        // The current mod already has its own "MOD" root.
        if (m.id == mRebuildModId)
            continue;
        ContentNode n;
        // ImGui shows only the part before "##" but uses the whole label for the identity, so two
        // mods of the same name open and close separately.
        n.name = m.name + "##" + m.id;
        // The "RAW:" prefix followed by the mod's folder is what copyDestinations later replaces
        // with "MOD" or "LEVEL".
        n.path = "RAW:" + m.folder;
        n.modFolder = m.folder;
        n.diskPath = m.folder;
        others.children.push(n);
    }
    // Byte order of the whole label, so two mods of one name stay apart and in a fixed order.
    std::sort(others.children.begin(), others.children.end(),
              [](const ContentNode& a, const ContentNode& b) { return strcmp(a.name.c_str(), b.name.c_str()) < 0; });
    // Pushed after its children are added and sorted, because the array receives a copy.
    mRoots.push(others);
    // Folders are matched by name, not by position, since the "LEVEL" and "MOD" roots may be
    // absent while the hand-over arrays list them anyway. "OTHER-MODS" has no entry there and gets
    // no folder.
    for (ContentNode& root : mRoots)
        for (int32_t i = 0; i < mRebuildRootNames.count(); i++)
            if (root.name == mRebuildRootNames[i])
                root.diskPath = mRebuildRootFolders[i];
}

// Walks down one node per step, taking that node's name off the front of the path. An empty path
// gives null, and the result is valid only until the tree is rebuilt.
ContentNode* EditorContentExplorer::findNode(const TString& namePath)
{
    TArray<ContentNode>* level = &mRoots;
    ContentNode* found = nullptr;
    TString rest = namePath;
    while (!rest.isEmpty()) {
        // Root names may hold a "/" ("snd/light"): the longest name that fits wins.
        ContentNode* next = nullptr;
        // A name must match the whole rest or be followed by a slash, so "vox" does not match
        // "voxscript/a.lua".
        for (int32_t i = 0; i < level->count(); i++) {
            ContentNode& n = (*level)[i];
            if ((rest == n.name || rest.startsWith(n.name + "/")) && (!next || n.name.length() > next->name.length()))
                next = &n;
        }
        if (!next)
            return nullptr;
        found = next;
        // Removes the name and its slash: for "snd/light/lamp.xml" and the root "snd/light" (9
        // characters), mid(10) leaves "lamp.xml".
        rest = rest.length() > next->name.length() ? rest.mid(next->name.length() + 1) : TString();
        if (!rest.isEmpty()) {
            // Children are listed only when the path goes on, so the node that is returned is not
            // listed itself. The pointer to the children is taken after the listing has filled
            // them.
            next->list(nullptr);
            level = &next->children;
        }
    }
    return found;
}

// ---- Drawing --------------------------------------------------------------------------------------------

void EditorContentExplorer::draw()
{
    if (mEditor.takeContentRefresh())
        requestRefresh();
    // Reset for each frame; drawNode sets it again through previewFor while an entry is hovered,
    // so the preview window goes away when the pointer leaves.
    previewEntity = nullptr;
    drawWindow();
    if (previewEntity)
        drawPreviewWindow();
    drawCopyPopup();
}

namespace {

void drawBusySpinner(const ImVec2& centre, float radius, int32_t alpha)
{
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float t = float(ImGui::GetTime());
    const float s = std::fabs(11.0f * std::sin(1.8f * t)) * 6.2831853f / 16.0f;
    ImVec2 points[17];
    for (int i = 0; i <= 16; i++) {
        const float a = s + (float(i) / 16.0f) * (5.105088f - s) + 8.0f * t;
        points[i] = ImVec2(centre.x + std::cos(a) * radius, centre.y + std::sin(a) * radius);
    }
    list->AddPolyline(points, 17, IM_COL32(255, 255, 255, alpha), 0, 2.0f);
}

} // namespace

void EditorContentExplorer::drawWindow()
{
    // A reference to the editor's own flag: ImGui clears it through Begin when the user closes the
    // window.
    bool& open = mEditor.windows().contentExplorer;
    if (!open)
        return;
    ImGuiContext* ui = ImGui::GetCurrentContext();
    if (!ui || !ui->WithinFrameScope)
        return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float scale = std::min(display.y / 1080.0f, display.x / 1920.0f);
    // The frame height in units of a 1920x1080 layout, so that multiplying by scale below gives
    // pixels again. At 1280x720 with a 20 pixel frame, scale is 0.667 and h is 30: the window
    // starts at y 220, is 500 high and ends at the bottom edge, 720.
    const float h = ImGui::GetFrameHeight() / (scale > 0.0f ? scale : 1.0f);
    // The text does not shrink with the window: the first width is the widest row of controls
    // below the title, at least a sixth of the screen and at most almost half of it, and the
    // window stands against the right edge.
    const ImGuiStyle& style = ImGui::GetStyle();
    const auto textWidth = [](const char* text) { return ImGui::CalcTextSize(text).x; };
    const float box = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x;
    const float checks = box + textWidth("Search in subobjects") + style.ItemSpacing.x + box + textWidth("Preview");
    // Three buttons have padding on both sides, hence six, with two gaps between them.
    const float buttons = textWidth("Refresh") + textWidth("Collapse All") + textWidth("Expand All") +
                          6.0f * style.FramePadding.x + 2.0f * style.ItemSpacing.x;
    const float content = std::max(checks, buttons) + 2.0f * style.WindowPadding.x + style.ScrollbarSize;
    // The outer min is applied last, so on a narrow screen the 45 percent limit wins even if the
    // controls do not fit.
    const float width = std::min(std::max(300.0f * scale, content), 0.45f * display.x);
    // Position and size are set once only; after that the window stays where the user puts it.
    ImGui::SetNextWindowPos(ImVec2(display.x - width, (300.0f + h) * scale), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(width, (780.0f - h) * scale), ImGuiCond_Once);
    if (!ImGui::Begin("Content explorer", &open)) {
        // ImGui requires End even when Begin returns false. dragFrame is still called, with no
        // drag source drawn, so a running drag gets its frame handling.
        ImGui::End();
        dragFrame(false);
        return;
    }
    windowPos = TVec2(ImGui::GetWindowPos().x, ImGui::GetWindowPos().y);
    windowSize = TVec2(ImGui::GetWindowSize().x, ImGui::GetWindowSize().y);

    bool refresh = false;
    // A rebuild destroys the nodes that dragNode and mPendingNode point to, so the request waits,
    // with its flag still set, until both are null.
    if (refreshPending && !dragNode && !mPendingNode) {
        refreshPending = false;
        refresh = true;
    }
    bool filterChanged = false;
    bool restore = false;
    const float frame = ImGui::GetFrameHeight();
    if (ImGui::Button("X", ImVec2(frame, frame))) {
        filterText[0] = 0;
        filterChanged = restore = true;
    }
    ImGui::SameLine();
    const ImVec2 fieldPos = ImGui::GetCursorScreenPos();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize("inc, -exc").x -
                            ImGui::GetStyle().ItemInnerSpacing.x);
    if (ImGui::InputText("inc, -exc", filterText, sizeof(filterText))) {
        filterChanged = true;
        if (!filterText[0])
            restore = true;
    }
    if (!isIdle()) {
        // Fades in by one step per frame up to 127, so a short job hardly shows a spinner.
        spinnerAlpha = std::min(spinnerAlpha + 1, 127);
        const float r = 0.3f * frame;
        drawBusySpinner(ImVec2(fieldPos.x + ImGui::GetContentRegionAvail().x - r, fieldPos.y + 0.2f * frame + r), r,
                        spinnerAlpha);
    } else {
        spinnerAlpha = 0;
    }
    const bool subobjectsToggled = ImGui::Checkbox("Search in subobjects", &searchSubobjects);
    ImGui::SameLine();
    ImGui::Checkbox("Preview", &previewEnabled);
    // The button stands on the left of the "or" on purpose: the other way round, a pending refresh
    // would skip drawing it for that frame.
    refresh = ImGui::Button("Refresh") || refresh;
    ImGui::SameLine();
    const bool collapse = ImGui::Button("Collapse All");
    ImGui::SameLine();
    const bool expand = ImGui::Button("Expand All");
    ImGui::Separator();

    // askRebuild also submits a non-empty filter, which is why a changed filter needs no search of
    // its own in a frame that refreshes.
    if (refresh)
        askRebuild();
    if (subobjectsToggled || (filterChanged && !refresh))
        askSearch(TString(filterText));
    if (expand || collapse || (restore && !filterChanged))
        askOpenCommand(expand ? OpenCommand::Open : collapse ? OpenCommand::Close : OpenCommand::Restore);

    // The requests above take and release the lock themselves. From here it is held while the
    // whole tree is drawn, since the search thread works on the same nodes and drawNode may list
    // children.
    mThread->gateEvent.reset();
    mLock.lock();
    bool dragActive = false;
    if (ImGui::BeginChild("ContentExplorerTree")) {
        for (int32_t i = 0; i < mRoots.count(); i++)
            dragActive = drawNode(mRoots[i]) || dragActive;
    }
    // EndChild has to follow BeginChild whatever that returned.
    ImGui::EndChild();
    ImGui::End();
    mLock.unlock();
    mThread->gateEvent.set();
    // Runs after the unlock and gets whether some node was a drag source in this frame.
    dragFrame(dragActive);
}

// Draws the node and its visible children, and returns whether one of them is being dragged.
bool EditorContentExplorer::drawNode(ContentNode& node)
{
    // A node without a match in the current search is skipped together with everything below it.
    if (filterText[0] && node.matchGeneration != generation)
        return false;
    bool drag = false;
    const char* label = node.name.c_str();
    if (!node.isLeaf) {
        // The command must be applied before the TreeNode call, because SetNextItemOpen acts on
        // the next item only.
        if (node.openCommand != OpenCommand::None) {
            node.applyOpenCommand();
            ImGui::SetNextItemOpen(node.isOpen == 1);
        }
        ImVec4 colour(1.0f, 1.0f, 0.0f, 1.0f);
        if (node.name == "BUILT-IN" || node.name == "LEVEL" || node.name == "MOD" || node.name == "OTHER-MODS")
            colour = ImVec4(0.5f, 0.5f, 1.0f, 1.0f);
        else if (node.name.endsWith(".vox"))
            colour = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, colour);
        const bool open = ImGui::TreeNode(label);
        ImGui::PopStyleColor();
        // Stores the state ImGui reports, so a click by the user is kept in the node as well.
        node.isOpen = open ? 1 : 0;
        if (open) {
            node.list(nullptr);
            for (int32_t i = 0; i < node.children.count(); i++)
                drag = drawNode(node.children[i]) || drag;
            ImGui::TreePop();
            return drag;
        }
        // A closed folder cannot be dragged. A closed ".vox" node goes on to the drag and preview
        // code; an open one has returned above, leaving those to its children.
        if (!node.name.endsWith(".vox"))
            return false;
    } else {
        ImGui::Selectable((TString("   ") + node.name).c_str());
    }
    // A leaf, or a closed model file with named objects: a drag source with a hover preview.
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_None)) {
        // The payload carries no data, only the type "file". Which entry is dragged is known from
        // the node handed to beginDrag.
        ImGui::SetDragDropPayload("file", nullptr, 0);
        ImGui::TextUnformatted(label);
        ImGui::EndDragDropSource();
        // The drag begins once; on later frames the node only reports that it is still the source.
        if (!dragging)
            beginDrag(&node);
        drag = true;
    }
    // Refers to the item drawn last, the Selectable or the closed tree node, so no other item may
    // be added in between.
    if (previewEnabled && ImGui::IsItemHovered() && !dragging)
        previewFor(node);
    return drag;
}
