#include "tlib/gfx/imgui/imgui_input_queue.h"

#include <cstring>

#include "tlib/gfx/imgui/imgui_backend.h"

namespace {

// Keys that edit text or move in it: the named keys (from 256) but the modifiers, which only
// change what a character or shortcut means and may come between text freely.
bool isEditingKey(int32_t code)
{
    constexpr int32_t kShift = 260, kLeftShift = 261, kRightShift = 262, kCtrl = 267, kAlt = 286;
    return code >= 256 && code != kShift && code != kLeftShift && code != kRightShift && code != kCtrl &&
           code != kAlt;
}

bool validButton(int32_t b)
{
    return b >= 0 && b < 3;
}

bool validKey(int32_t k)
{
    return k >= 0 && k < ImGuiDeliveredInput::kKeyCount;
}

}  // namespace

static_assert(ImGuiDeliveredInput::kKeyCount == IMGUI_KEY_COUNT, "the queue keeps every key the UI reads");

void ImGuiInputQueue::append(const ImGuiInputEvent& e)
{
    switch (e.kind) {
    case ImGuiInputEvent::MouseButton:
        if (!validButton(e.code))
            return;
        mQueuedMouse[e.code] = e.down;
        break;
    case ImGuiInputEvent::Key:
        if (!validKey(e.code))
            return;
        mQueuedKey[e.code] = e.down;
        break;
    case ImGuiInputEvent::Character:
        if (e.code <= 0)
            return;
        break;
    case ImGuiInputEvent::MousePos:
        mQueuedX = e.x;
        mQueuedY = e.y;
        break;
    }
    mEvents.push(e);
}

void ImGuiInputQueue::push(const ImGuiInput& input)
{
    for (const ImGuiInputEvent& e : input.events)
        append(e);
    for (uint32_t c : input.characters)
        append(ImGuiInputEvent::character(c));
    // What the state says beyond the events: the pointer first, so that a press given only as
    // state lands where the pointer is now.
    if (input.mouseX != mQueuedX || input.mouseY != mQueuedY)
        append(ImGuiInputEvent::pointer(input.mouseX, input.mouseY));
    for (int32_t b = 0; b < 3; b++)
        if (input.mouseDown[b] != mQueuedMouse[b])
            append(ImGuiInputEvent::button(b, input.mouseDown[b]));
    for (int32_t k = 0; k < ImGuiDeliveredInput::kKeyCount; k++)
        if (input.keyDown[k] != mQueuedKey[k])
            append(ImGuiInputEvent::key(k, input.keyDown[k]));
}

int32_t ImGuiInputQueue::pending() const
{
    return mEvents.count() - mHead;
}

void ImGuiInputQueue::take(ImGuiDeliveredInput& out)
{
    out.characters.clear();
    const bool flood = pending() > kLimit;
    uint8_t buttonsChanged = 0;
    bool keyChanged[ImGuiDeliveredInput::kKeyCount];
    memset(keyChanged, 0, sizeof keyChanged);
    bool movedWhileHeld = false;
    bool typed = false;
    bool editingKeyPressed = false;

    int32_t at = mHead;
    for (; at < mEvents.count(); at++) {
        const ImGuiInputEvent& e = mEvents[at];
        if (e.kind == ImGuiInputEvent::MousePos) {
            if (e.x == out.mouseX && e.y == out.mouseY)
                continue;
            if (buttonsChanged && !flood)
                break;
            out.mouseX = e.x;
            out.mouseY = e.y;
            movedWhileHeld = movedWhileHeld || out.mouseDown[0] || out.mouseDown[1] || out.mouseDown[2];
        } else if (e.kind == ImGuiInputEvent::MouseButton) {
            if (out.mouseDown[e.code] == e.down)
                continue;
            if (!flood && ((buttonsChanged & (1u << e.code)) || (!e.down && movedWhileHeld)))
                break;
            out.mouseDown[e.code] = e.down;
            buttonsChanged |= uint8_t(1u << e.code);
        } else if (e.kind == ImGuiInputEvent::Key) {
            if (out.keyDown[e.code] == e.down)
                continue;
            // A named key pressed after this frame's text waits: the library reads a frame's
            // text before its keys, and drops text typed while Ctrl is down.
            const bool editing = e.down && isEditingKey(e.code);
            if (!flood && (keyChanged[e.code] || (e.down && e.code >= 256 && typed)))
                break;
            out.keyDown[e.code] = e.down;
            keyChanged[e.code] = true;
            editingKeyPressed = editingKeyPressed || editing;
        } else {
            if (editingKeyPressed && !flood)
                break;
            out.characters.push(uint32_t(e.code));
            typed = true;
        }
    }
    mHead = at;
    // Everything delivered: the storage starts over. Otherwise the delivered part goes once it
    // is the larger part, so that a long backlog is not moved on every frame.
    if (mHead == mEvents.count()) {
        mEvents.clear();
        mHead = 0;
    } else if (mHead > 64 && mHead * 2 > mEvents.count()) {
        TArray<ImGuiInputEvent> rest;
        for (int32_t i = mHead; i < mEvents.count(); i++)
            rest.push(mEvents[i]);
        mEvents = rest;
        mHead = 0;
    }
}
