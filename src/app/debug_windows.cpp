/*
 * Draws three developer windows anew each frame from the caller's DebugWindows record. The record
 * holds what is shown, the command text and the history, while the log's filter settings sit in
 * variables of this file and so outlast any one record. The log window copies those settings into
 * a single listener, and TLog::replay then calls back into its write method, which draws the
 * lines. Each window adds its own hover result to wantsMouse. drawDebugWindows clears that flag
 * first, so drawMemoryWindow has to come after it in a frame for its result to survive.
 */
#include "app/debug_windows.h"

#include <imgui.h>

#include <cstring>

#include "app/debug_commands.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"
#include "tlib/gfx/imgui/imgui_backend.h"

namespace {

// Draws the entries the log replays to it, in the colour of their level.
class DebugLogListener : public TLogListener {
public:
    void write(const TLogEntry& entry) override
    {
        // drawLogWindow sets minLevel and includeMask just before the replay, so a changed filter
        // already applies in the frame of the click.
        if (!accepts(entry))
            return;
        ImGui::TextColored(ImVec4(0.4f, 0.4f, 0.4f, 1.0f), "%.3f", double(entry.seconds));
        ImGui::SameLine();
        // A line wider than the window wraps under its own start, so a narrow window shows every
        // line from its beginning (and to its end) without a sideways scroll.
        ImGui::PushTextWrapPos(0.0f);
        // The message is passed as an argument, not as the format, so a percent sign in a logged
        // line prints as it stands.
        ImGui::TextColored(levelColour(entry.level), "%s", entry.text);
        ImGui::PopTextWrapPos();
    }

    static ImVec4 levelColour(int32_t level)
    {
        switch (level) {
        case LOG_DEBUG: return ImVec4(0.6f, 0.6f, 0.6f, 1.0f);
        case LOG_INFO: return ImVec4(0.8f, 0.8f, 0.8f, 1.0f);
        case LOG_WARNING: return ImVec4(1.0f, 1.0f, 0.5f, 1.0f);
        case LOG_ERROR: return ImVec4(1.0f, 0.5f, 0.5f, 1.0f);
        // Alpha 0 makes the text of an unknown level invisible, though it still takes up its line.
        default: return ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
        }
    }
};

// The log window's listener and settings live for the process, made at first use.
DebugLogListener* gLogListener = nullptr;
bool gAutoScroll = true;
// How many entries are asked of the replay; held within 0 and TLog::kEntryCount after every edit.
int gTail = 100;
// The combo's index, handed on unchanged as the minimum level, so the combo's names must stand in
// the order of the LOG_ levels.
int gLevel = 0;
// Bits of the checked tags; 0 means that none is picked, which lets all tags through.
uint32_t gTagBits = 0;

const struct {
    const char* name;
    uint32_t bit;
} kTags[] = {
    {"Init", LOG_TAG_INIT},     {"Render", LOG_TAG_RENDER},     {"Window", LOG_TAG_WINDOW},
    {"Loading", LOG_TAG_LOADING}, {"Script", LOG_TAG_SCRIPT},   {"VoxScript", LOG_TAG_VOXSCRIPT},
    {"LocalMod", LOG_TAG_LOCALMOD}, {"StateSwitch", LOG_TAG_STATESWITCH},
};

// Asks about the window being built, so it must be called between Begin and End. The flags keep
// the answer true over child windows, behind an open popup and while an item is held, for example
// during a drag of the scroll bar.
bool hoveredWithChildren()
{
    return ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByPopup |
                                  ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
}

void drawLogWindow(DebugWindows& windows)
{
    // Also makes a new listener if the window is drawn again after shutdownDebugWindows, which
    // resets the pointer to null.
    if (!gLogListener)
        gLogListener = new DebugLogListener();
    setNextWindowPosScaled(350.0f, 50.0f, ImGuiCond_Once);
    setNextWindowSizeScaled(1220.0f, 980.0f, ImGuiCond_Once);
    // Begin returns false for a collapsed window; the contents are then skipped, but End must
    // still be called, which is why it stands outside this block.
    if (ImGui::Begin("Log", &windows.logShown)) {
        ImGui::Columns(2, "logColumns", true);
        // The settings column from the font (its check boxes, the tail and the level list with
        // their labels fit in ten font heights), not a fixed 200 pixels that took half a small
        // window from the lines.
        if (ImGui::IsWindowAppearing())
            ImGui::SetColumnWidth(0, 10.0f * ImGui::GetFontSize() + 2.0f * ImGui::GetStyle().ItemSpacing.x);
        ImGui::Checkbox("auto-scroll", &gAutoScroll);
        ImGui::InputInt("tail", &gTail, 1, 100);
        // The field accepts any typed number: -5 becomes 0, and anything above kEntryCount becomes
        // kEntryCount.
        gTail = gTail < 0 ? 0 : (gTail > TLog::kEntryCount ? TLog::kEntryCount : gTail);
        const char* levels[] = {"debug", "info", "warning", "error"};
        ImGui::Combo("Level", &gLevel, levels, 4);
        gLogListener->minLevel = gLevel;
        if (ImGui::Button("Reset tags"))
            gTagBits = 0;
        for (const auto& tag : kTags) {
            bool on = (gTagBits & tag.bit) != 0;
            // Checkbox returns true only in the frame of a click, so the mask changes just then:
            // with bits 1 and 4 set, unchecking 4 leaves 1.
            if (ImGui::Checkbox(tag.name, &on))
                gTagBits = on ? (gTagBits | tag.bit) : (gTagBits & ~tag.bit);
        }
        gLogListener->includeMask = gTagBits ? gTagBits : 0xFFFFFFFFu;

        ImGui::NextColumn();
        // The command line: focused when the window opens, run on Enter.
        if (ImGui::IsWindowAppearing())
            ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(-1.0f);
        if (ImGui::InputText("##command", windows.commandLine, sizeof windows.commandLine,
                             ImGuiInputTextFlags_EnterReturnsTrue)) {
            // The text is taken before the buffer is emptied, because the line is still needed for
            // the history and the command.
            const TString line(windows.commandLine);
            windows.commandLine[0] = 0;
            if (!line.isEmpty()) {
                windows.history.push(line);
                if (windows.commands)
                    windows.commands->run(line);
                else
                    TLog::printf(LOG_WARNING, "No console commands in this run: %s", line.c_str());
            }
            // Enter takes the focus from the field; -1 means the widget just submitted, so the
            // next command can be typed at once.
            ImGui::SetKeyboardFocusHere(-1);
        }
        ImGui::BeginChild("scrolling", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
        TLog::replay(gLogListener, gTail);
        // Runs after the last line and in every frame, so while auto-scroll is on the view returns
        // to the bottom even if the user scrolls up.
        if (gAutoScroll)
            ImGui::SetScrollHereY(1.0f);
        windows.wantsMouse |= hoveredWithChildren();
        ImGui::EndChild();
        ImGui::Columns(1);
    }
    windows.wantsMouse |= hoveredWithChildren();
    ImGui::End();
}

void drawRegistryWindow(DebugWindows& windows)
{
    setNextWindowPosScaled(350.0f, 50.0f, ImGuiCond_Once);
    setNextWindowSizeScaled(1220.0f, 980.0f, ImGuiCond_Once);
    // Without a registry the window still opens, but stays empty.
    if (ImGui::Begin("Registry", &windows.registryShown) && windows.registry) {
        ImGui::BeginChild("scrolling", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
        TArray<TString> keys, roots;
        windows.registry->listAllKeys(keys);
        windows.registry->listRoots(roots);
        // The sort takes the first and last index, both inclusive. For an empty array count - 1
        // would turn into a huge unsigned number, hence the check.
        if (keys.count() > 1)
            sortStrings(keys.begin(), 0, uint64_t(keys.count() - 1), stringGreater);
        if (roots.count() > 1)
            sortStrings(roots.begin(), 0, uint64_t(roots.count() - 1), stringGreater);
        for (const TString& root : roots) {
            if (!ImGui::CollapsingHeader(root.c_str()))
                continue;
            // The dot keeps root "game" from also taking in a key such as "gamepad.x".
            const TString prefix = root + ".";
            for (const TString& key : keys) {
                if (!key.startsWith(prefix))
                    continue;
                const TString value = windows.registry->getString(key);
                char buffer[64] = {};
                // Long values are shown, not edited: the field holds 64 characters.
                if (value.length() >= 64) {
                    // The cast is only sound together with the read-only flag, which keeps ImGui
                    // from writing into the string.
                    ImGui::InputText(key.c_str(), const_cast<char*>(value.c_str()), size_t(value.length() + 1),
                                     ImGuiInputTextFlags_ReadOnly);
                    continue;
                }
                // Copies at most 63 characters without a terminator; the zero-filled buffer
                // supplies it.
                memcpy(buffer, value.c_str(), size_t(value.length()));
                // Returns true on each edit, not just on Enter, so every keystroke goes to the
                // registry, and the next frame fills the field from there.
                if (ImGui::InputText(key.c_str(), buffer, sizeof buffer, ImGuiInputTextFlags_AutoSelectAll))
                    windows.registry->setString(key, buffer);
            }
            // Clearing keys inside the loop does not disturb it, since it walks local lists
            // gathered before.
            if (root == "dev" && ImGui::Button("Reset"))
                windows.registry->clearKey(root);
        }
        windows.wantsMouse |= hoveredWithChildren();
        ImGui::EndChild();
    }
    windows.wantsMouse |= hoveredWithChildren();
    ImGui::End();
}

}  // namespace

void drawDebugWindows(DebugWindows& windows)
{
    windows.wantsMouse = false;
    if (windows.logShown)
        drawLogWindow(windows);
    if (windows.registryShown)
        drawRegistryWindow(windows);
}

void drawMemoryWindow(DebugWindows& windows, const TJson::Element& stats)
{
    setNextWindowPosScaled(1000.0f, 50.0f, ImGuiCond_Once);
    setNextWindowSizeScaled(500.0f, 600.0f, ImGuiCond_Once);
    // It opens beside the command line that asked for it and leaves the keyboard there.
    if (ImGui::Begin("Memory", &windows.memoryShown, ImGuiWindowFlags_NoFocusOnAppearing)) {
        const TString text = stats.toJson(true, 2, 1);
        ImGui::TextUnformatted(text.c_str());
        windows.wantsMouse = windows.wantsMouse || hoveredWithChildren();
    }
    ImGui::End();
}

void shutdownDebugWindows()
{
    delete gLogListener;
    gLogListener = nullptr;
}
