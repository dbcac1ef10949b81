// EditorPickView: the editor viewport's screen-space hit test. Whatever the viewport draws as a
// line can be picked: each pickable segment passes through pickSegment while it is drawn, and
// the segment nearest to the camera within the pick radius of the mouse, as judged in the
// previous frame, reports the hit. Ids are the order of the segments in a frame, so the
// viewport must test its segments in the same order every frame. Owned by the editor's view;
// main thread only.
//
//   picker.set(width, height, viewCamera, mouse);  // once per frame, before drawing
//   if (picker.pickSegment(a, b, false)) hovered = entity;
#pragma once

#include <cstdint>

#include "tlib/base/tcamera.h"
#include "tlib/base/tmath.h"

struct EditorPickView {
    uint32_t width = 0, height = 0;
    TCamera camera;
    TVec2 mouse{0.0f, 0.0f};
    int32_t count = 0;          // segments tested this frame; a segment's id is its number here
    int32_t bestId = 0;         // nearest segment under the pointer so far this frame
    int32_t lastBestId = 0;     // bestId at the end of the previous frame
    float bestDepth = 1.0f;     // its depth; the far plane at frame start
    float lastBestDepth = 1.0f;
    bool claimed = false;       // a segment reported a hit this frame
    TVec3 claimedFrom, claimedTo;

    // Starts a frame: the previous frame's winner is kept for the comparison in pickSegment.
    void set(uint32_t viewWidth, uint32_t viewHeight, const TCamera& viewCamera, const TVec2& mousePos);
    // True when this segment is the hit of the frame. Priority segments (gizmo handles) count
    // as nearer than anything else.
    bool pickSegment(const TVec3& from, const TVec3& to, bool priority);
    // The pick radius in pixels: 8 at a view height of 1080, in proportion to the height.
    float pickRadius() const { return float(height) * 8.0f / 1080.0f; }
};
