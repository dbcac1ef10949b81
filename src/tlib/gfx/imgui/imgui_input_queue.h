// ImGuiInputQueue: the presses, releases, typed characters and pointer moves that arrive between
// two UI frames, kept in order and handed to the library a frame's worth at a time. The library
// version this backend builds on reads the mouse buttons and keys as one state per frame, so a
// click that begins and ends between two frames (a short click at a low frame rate) would never
// be seen as a press. The queue keeps every change and lets at most one change of each button
// and key through per frame: the press in one frame, its release in the next. Owned by the
// ImGuiBackend; main thread only.
//
//   queue.push(frameInput);   // the frame's events, then what its state says beyond them
//   queue.take(delivered);    // the state the library sees in this frame
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"

struct ImGuiInput;

// One thing that happened between two frames: a mouse button or key went down or up, a
// character was typed, or the pointer arrived somewhere.
struct ImGuiInputEvent {
    enum Kind : uint8_t { MouseButton, Key, Character, MousePos };
    Kind kind = MouseButton;
    bool down = false;         // MouseButton, Key
    int32_t code = 0;          // mouse button (0 left, 1 right, 2 middle), engine key code, character
    float x = 0.0f, y = 0.0f;  // MousePos: pixels of the display

    static ImGuiInputEvent button(int32_t b, bool down) { return {MouseButton, down, b, 0.0f, 0.0f}; }
    static ImGuiInputEvent key(int32_t code, bool down) { return {Key, down, code, 0.0f, 0.0f}; }
    static ImGuiInputEvent character(uint32_t c) { return {Character, false, int32_t(c), 0.0f, 0.0f}; }
    static ImGuiInputEvent pointer(float x, float y) { return {MousePos, false, 0, x, y}; }
};

// The input the library sees in one frame: buttons and keys as they stand after the events
// let through, the pointer where they left it, and the characters typed among them.
struct ImGuiDeliveredInput {
    static constexpr int32_t kKeyCount = 288;  // IMGUI_KEY_COUNT
    float mouseX = 0.0f, mouseY = 0.0f;
    bool mouseDown[3] = {};
    bool keyDown[kKeyCount] = {};
    TArray<uint32_t> characters;  // of this frame only
};

class ImGuiInputQueue {
public:
    // More waiting events than this and the queue gives up trickling: everything is delivered
    // in the next frame, as the state it leads to (the UI is not drawn, or barely).
    static constexpr int32_t kLimit = 512;

    // Appends the frame's events in order, then its typed characters, then whatever its state
    // fields (pointer, buttons, keys) say that the events did not: a caller that fills only the
    // state is treated as if each change happened at the end of the frame, the pointer first.
    void push(const ImGuiInput& input);
    // Lets through the events of one frame into `out` (whose state carries over from the last
    // frame; its characters are replaced). In order, until an event would be the second change
    // of a button or key in this frame, the pointer moves after a button changed, a button is
    // let go after the pointer moved with it held (so a drag's end is seen before its release),
    // or text and editing keys would swap places (the library handles a frame's characters
    // before its keys).
    void take(ImGuiDeliveredInput& out);
    // Events not yet delivered.
    int32_t pending() const;

private:
    void append(const ImGuiInputEvent& event);

    TArray<ImGuiInputEvent> mEvents;
    int32_t mHead = 0;  // the first event not yet delivered
    // Where the queue leaves the pointer, buttons and keys once all of it is delivered.
    float mQueuedX = 0.0f, mQueuedY = 0.0f;
    bool mQueuedMouse[3] = {};
    bool mQueuedKey[ImGuiDeliveredInput::kKeyCount] = {};
};
