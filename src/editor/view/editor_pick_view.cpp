/*
 * Finds the line segment under the mouse over two frames. While segments are drawn, pickSegment
 * gathers this frame's nearest one and reports a hit by comparing with the winner that set() saved
 * from the frame before. A segment drawn early can thus lose to a nearer one drawn later, at the
 * cost of one frame's delay.
 */
#include "editor/view/editor_pick_view.h"

void EditorPickView::set(uint32_t viewWidth, uint32_t viewHeight, const TCamera& viewCamera, const TVec2& mousePos)
{
    width = viewWidth;
    height = viewHeight;
    camera = viewCamera;
    mouse = mousePos;
    lastBestId = bestId;
    lastBestDepth = bestDepth;
    count = 0;
    bestId = 0;
    bestDepth = 1.0f;
    claimed = false;
}

bool EditorPickView::pickSegment(const TVec3& from, const TVec3& to, bool priority)
{
    count++;
    const int32_t id = count;
    float d0 = 0.0f, d1 = 0.0f;
    const TVec2 p0 = camera.projectToScreen(from, int(width), int(height), &d0);
    const TVec2 p1 = camera.projectToScreen(to, int(width), int(height), &d1);
    const TVec2 seg = p1 - p0;
    const float len2 = seg.dot(seg);
    float t = 0.0f;
    // A segment seen end-on has no length on screen; t stays 0 and its start point is tested.
    if (len2 > 0.0f)
        t = clampf((mouse - p0).dot(seg) / len2, 0.0f, 1.0f);
    const TVec2 nearest = p0 + seg * t;
    const TVec2 off = nearest - mouse;
    const float radius = pickRadius();
    if (off.dot(off) > radius * radius)
        return false;
    float depth = d0 + (d1 - d0) * t;
    if (priority)
        depth -= 10000.0f;
    if (depth > bestDepth)
        return false;
    bestId = id;
    bestDepth = depth;
    // Something nearer was under the pointer last frame: it keeps the hit until it is gone.
    if (depth > lastBestDepth && id != lastBestId)
        return false;
    if (claimed)
        return from == claimedFrom && to == claimedTo;
    claimed = true;
    claimedFrom = from;
    claimedTo = to;
    return true;
}
