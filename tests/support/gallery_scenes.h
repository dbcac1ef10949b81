// The gallery of ordinary scenes a player builds, described once as plain data so that the
// physics tests build them in the engine and the physics benchmark builds the same scenes in the
// engine and in its peer: boxes of voxels (their corner, size in 0.1 m voxels, material, loose or
// fixed), the joints and ropes between them, and how a player judges each scene once left alone
// (it stands or rests as built, nothing outruns a fall from its top, nothing ends below the
// ground or inside another body).
//
// Every scene stands on a wide fixed floor whose top is at y = 0, its first box. Boxes and links
// are listed in the order they are made: a link is made right after the box it follows.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tlib/base/tquat.h"
#include "tlib/base/tvec.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"

namespace gallery {

constexpr float kGravity = 10.0f;
constexpr int kFrames = 600;
constexpr float kVoxel = 0.1f;

enum class Material { Wood, Metal, Masonry };

inline const char* materialName(Material m)
{
    return m == Material::Wood ? "wooden" : m == Material::Metal ? "metal" : "masonry";
}

struct Box {
    TVec3 corner;
    int sx, sy, sz; // voxels
    Material material;
    bool loose = true;
    TVec3 spin = TVec3(0.0f, 0.0f, 0.0f); // angular velocity it is let go with

    TVec3 size() const { return TVec3(float(sx), float(sy), float(sz)) * kVoxel; }
    TVec3 centre() const { return corner + 0.5f * size(); }
};

// A ball joint or a hinge holds two boxes at a world point (a hinge about `axis`); a rope ties a
// point on one to a point on the other.
struct Link {
    enum Kind { Ball, Hinge, Rope } kind;
    int a, b;    // boxes
    TVec3 at;    // the joint's point, or the rope's end on a
    TVec3 to;    // the rope's end on b
    TVec3 axis;  // a hinge's
    int after;   // made right after this box
};

// How a player judges the scene at its end.
enum class Judge {
    Falls,           // meant to fall (a pushed domino row): only speed, ground and overlaps count
    NearWhereBuilt,  // every loose box within `tolerance` of where it was built
    Tower,           // every loose box within half a metre of the axis, the top near its height
    NoneFallsBelow,  // no box below `tolerance` (a deck that sags but holds what is on it)
    CratesOnPlank,   // the seesaw's crates (boxes 3 and 4) still on its plank (box 2)
};

struct Scene {
    std::string name;
    std::vector<Box> boxes; // the floor first
    std::vector<Link> links;
    float height = 0.0f;    // how high it reaches: what falls from there hits the floor at fallSpeed
    Judge judge = Judge::Falls;
    float tolerance = 0.0f;
    float drift = 0.0f;     // NearWhereBuilt: how far a loose box may move sideways, when bounded
    bool mustStand = false; // Tower: a tower short enough that it must stand

    int add(const Box& box)
    {
        boxes.push_back(box);
        return int(boxes.size()) - 1;
    }
    void link(Link::Kind kind, int a, int b, const TVec3& at, const TVec3& to = TVec3(), const TVec3& axis = TVec3())
    {
        links.push_back(Link{kind, a, b, at, to, axis, int(boxes.size()) - 1});
    }
};

// The speed a body gains falling from `height` to the floor.
inline float fallSpeed(float height)
{
    return sqrtf(2.0f * kGravity * height);
}

// A fixed masonry floor sx x 2 x sz voxels, its top at 0, its corner at (x0, ., z0).
inline Scene onFloor(std::string name, int sx, int sz, float x0, float z0)
{
    Scene s;
    s.name = std::move(name);
    s.add(Box{TVec3(x0, -0.2f, z0), sx, 2, sz, Material::Masonry, false});
    return s;
}

// ---- The scenes -------------------------------------------------------------------------------

// A centred tower of like bodies of w x h x w voxels on a 2 x 0.2 x 2 m slab of masonry (800 kg),
// loose or fixed, on a wide floor.
struct Tower {
    int count;
    int width;  // voxels
    int height; // voxels
    Material material;
    bool fixedSlab;

    std::string name() const
    {
        const std::string body = std::to_string(width) + (height == width ? "-voxel crates" : "-voxel plates");
        return std::to_string(count) + " " + materialName(material) + " " + body + " on a " +
               (fixedSlab ? "static" : "loose") + " slab";
    }
    // Towers up to this many bodies stood before the solver's shock pass went up 32 levels.
    bool stands() const { return count <= 24; }
    float top() const { return 0.2f + 0.1f * float(height * count); }
};

inline Scene tower(const Tower& t)
{
    Scene s = onFloor(t.name(), 240, 240, -12.0f, -12.0f);
    s.add(Box{TVec3(-1.0f, 0.0f, -1.0f), 20, 2, 20, Material::Masonry, !t.fixedSlab});
    const float half = 0.05f * float(t.width), h = 0.1f * float(t.height);
    for (int i = 0; i < t.count; i++)
        s.add(Box{TVec3(-half, 0.2f + h * float(i), -half), t.width, t.height, t.width, t.material});
    s.height = t.top();
    s.judge = Judge::Tower;
    s.mustStand = t.stands();
    return s;
}

// A pyramid of 0.3 m wooden crates, `rows` at its foot, each row centred on the one below: its
// top settles by up to 11 cm.
inline Scene pyramid(int rows)
{
    Scene s = onFloor("a pyramid of " + std::to_string(rows) + " rows of crates", 120, 60, -6.0f, -3.0f);
    for (int row = 0; row < rows; row++)
        for (int i = 0; i < rows - row; i++)
            s.add(Box{TVec3(-0.15f * float(rows) + 0.15f * float(row) + 0.3f * float(i), 0.3f * float(row), -0.15f), 3, 3, 3, Material::Wood});
    s.height = 0.3f * float(rows);
    s.judge = Judge::NearWhereBuilt;
    s.tolerance = 0.15f;
    return s;
}

// A wall of 0.4 x 0.2 x 0.2 m bricks, `courses` high and `bricks` long, laid as a mason lays one:
// each course half a brick along from the one below, with a half brick at each end of the courses
// laid along, so that every course ends flush with the one below and no brick overhangs. Left
// alone it rests as built, to a centimetre or two: its courses settle onto one another, and no
// brick slides more than a few centimetres out of line (Bullet's wall moves 1.9 cm).
inline Scene brickWall(int courses, int bricks)
{
    Scene s = onFloor("a wall of " + std::to_string(courses) + " x " + std::to_string(bricks) + " bricks", 40 + 4 * bricks, 60, -2.0f, -3.0f);
    for (int c = 0; c < courses; c++) {
        const float y = 0.2f * float(c);
        if (c % 2 == 0) {
            for (int i = 0; i < bricks; i++)
                s.add(Box{TVec3(0.4f * float(i), y, -0.1f), 4, 2, 2, Material::Masonry});
            continue;
        }
        s.add(Box{TVec3(0.0f, y, -0.1f), 2, 2, 2, Material::Masonry});
        for (int i = 0; i < bricks - 1; i++)
            s.add(Box{TVec3(0.2f + 0.4f * float(i), y, -0.1f), 4, 2, 2, Material::Masonry});
        s.add(Box{TVec3(0.4f * float(bricks) - 0.2f, y, -0.1f), 2, 2, 2, Material::Masonry});
    }
    s.height = 0.2f * float(courses);
    s.judge = Judge::NearWhereBuilt;
    s.tolerance = 0.15f;
    s.drift = 0.03f;
    return s;
}

// A row of 0.1 x 0.8 x 0.4 m wooden dominoes 0.4 m apart, the first pushed over.
inline Scene dominoes(int count)
{
    Scene s = onFloor("a row of " + std::to_string(count) + " dominoes", 40 + 4 * count, 60, -2.0f, -3.0f);
    for (int i = 0; i < count; i++)
        s.add(Box{TVec3(0.4f * float(i), 0.0f, -0.2f), 1, 8, 4, Material::Wood});
    s.boxes[1].spin = TVec3(0.0f, 0.0f, -2.0f);
    s.height = 0.8f;
    return s;
}

// A pile of 0.4 m wooden boxes: n x n x n of them let go just apart, a little staggered.
inline Scene pile(int n)
{
    Scene s = onFloor("a pile of " + std::to_string(n * n * n) + " boxes", 160, 160, -8.0f, -8.0f);
    for (int y = 0; y < n; y++)
        for (int z = 0; z < n; z++)
            for (int x = 0; x < n; x++)
                s.add(Box{TVec3(0.45f * float(x) + 0.05f * float(y % 2), 0.05f + 0.45f * float(y), 0.45f * float(z)), 4, 4, 4, Material::Wood});
    s.height = 0.45f * float(n) + 0.05f;
    return s;
}

// A chain of `links` 0.4 m metal rods on ball joints hanging from a fixed block, at rest.
inline Scene hangingChain(int links)
{
    Scene s = onFloor("a hanging chain of " + std::to_string(links) + " links", 60, 60, -3.0f, -3.0f);
    const float top = 0.4f * float(links) + 1.0f;
    int above = s.add(Box{TVec3(-0.1f, top, -0.1f), 2, 2, 2, Material::Masonry, false});
    for (int k = 0; k < links; k++) {
        const int link = s.add(Box{TVec3(-0.05f, top - 0.4f * float(k + 1), -0.05f), 1, 4, 1, Material::Metal});
        s.link(Link::Ball, above, link, TVec3(0.0f, top - 0.4f * float(k), 0.0f));
        above = link;
    }
    s.height = top;
    s.judge = Judge::NearWhereBuilt;
    s.tolerance = 0.15f;
    return s;
}

// A rope bridge: `planks` 0.4 x 0.1 x 0.6 m wooden planks with 10 cm gaps between two masonry
// posts, a rope at the front and the back edge of every gap, and a 0.3 m crate on the middle
// plank. The deck sags under its weight and the crate's; nothing falls off it.
inline Scene ropeBridge(int planks)
{
    Scene s = onFloor("a rope bridge of " + std::to_string(planks) + " planks with a crate on it", 120, 60, -2.0f, -2.0f);
    const float top = 2.0f;
    const int first = s.add(Box{TVec3(-0.4f, top - 0.4f, 0.0f), 4, 4, 6, Material::Masonry, false});
    const int last = s.add(Box{TVec3(0.5f * float(planks) + 0.1f, top - 0.4f, 0.0f), 4, 4, 6, Material::Masonry, false});
    for (int i = 0; i < planks; i++)
        s.add(Box{TVec3(0.1f + 0.5f * float(i), top - 0.1f, 0.0f), 4, 1, 6, Material::Wood});
    for (int gap = 0; gap <= planks; gap++) {
        const int left = gap == 0 ? first : last + gap, right = gap == planks ? last : last + gap + 1;
        for (float z : {0.05f, 0.55f})
            s.link(Link::Rope, left, right, TVec3(0.5f * float(gap) - 0.001f, top - 0.05f, z), TVec3(0.5f * float(gap) + 0.101f, top - 0.05f, z));
    }
    s.add(Box{TVec3(0.1f + 0.5f * float(planks / 2) + 0.05f, top + 0.01f, 0.15f), 3, 3, 3, Material::Wood});
    s.height = top + 0.3f;
    s.judge = Judge::NoneFallsBelow;
    s.tolerance = top - 1.0f;
    return s;
}

// A 3 m wooden plank on a hinge over a fixed block, a 0.3 m crate at each end, one of metal: the
// plank tips to the metal crate's side and rests there with both crates on it.
inline Scene seesaw()
{
    Scene s = onFloor("crates on a plank seesaw", 80, 40, -4.0f, -2.0f);
    const int pivot = s.add(Box{TVec3(-0.1f, 0.0f, -0.3f), 2, 5, 6, Material::Masonry, false});
    const int plank = s.add(Box{TVec3(-1.5f, 0.5f, -0.3f), 30, 1, 6, Material::Wood});
    s.link(Link::Hinge, pivot, plank, TVec3(0.0f, 0.5f, 0.0f), TVec3(), TVec3(0.0f, 0.0f, 1.0f));
    s.add(Box{TVec3(-1.45f, 0.61f, -0.15f), 3, 3, 3, Material::Wood});
    s.add(Box{TVec3(1.15f, 0.61f, -0.15f), 3, 3, 3, Material::Metal});
    s.height = 1.0f;
    s.judge = Judge::CratesOnPlank;
    return s;
}

// The gallery's scenes other than towers: at their full sizes, or at the sizes a CI machine
// steps in seconds (a shorter wall and domino row, a pile of 125, a bridge of 6 planks).
inline std::vector<Scene> ordinaryScenes(bool full)
{
    return {pyramid(10),          brickWall(8, full ? 16 : 6), dominoes(full ? 60 : 20), pile(full ? 10 : 5),
            hangingChain(50),     ropeBridge(full ? 12 : 6),   seesaw()};
}

// The link made in the engine between the bodies of its boxes a and b (a rope ties the nearest
// shapes of two bodies at its ends).
inline Joint* makeJoint(const Link& link, Body* a, Body* b)
{
    Joint* j = new Joint(nullptr);
    if (link.kind == Link::Rope) {
        j->createRope(link.at, link.to, 0.1f, TColor(1, 1, 1), 0.0f, 0.0f, 0.0f, nullptr);
        return j;
    }
    j->attach(static_cast<Shape*>(a->firstChild), static_cast<Shape*>(b->firstChild), a->transform.inverseTransformPoint(link.at),
              b->transform.inverseTransformPoint(link.at));
    j->rotStrength = 0.0f;
    if (link.kind == Link::Hinge) {
        j->type = Joint::TYPE_HINGE;
        j->axisA = j->axisB = link.axis;
    }
    return j;
}

// ---- What a player sees -----------------------------------------------------------------------

// Where a box is: its corner's place and its rotation about the corner (an engine that keeps a
// box's centre turns it into this).
struct Pose {
    TTransform at;
    TVec3 velocity;
};

inline TVec3 centreOf(const Box& box, const TTransform& at)
{
    return at.transformPoint(0.5f * box.size());
}

// How many of a's voxels have their centre inside box b: each of them is half a voxel or more
// inside it, lodged.
inline int lodged(const Box& a, const TTransform& atA, const Box& b, const TTransform& atB)
{
    const TVec3 sizeB = b.size();
    int n = 0;
    for (int z = 0; z < a.sz; z++)
        for (int y = 0; y < a.sy; y++)
            for (int x = 0; x < a.sx; x++) {
                const TVec3 p = atB.inverseTransformPoint(atA.transformPoint((TVec3(float(x), float(y), float(z)) + TVec3(0.5f, 0.5f, 0.5f)) * kVoxel));
                n += p.x > 0.0f && p.y > 0.0f && p.z > 0.0f && p.x < sizeB.x && p.y < sizeB.y && p.z < sizeB.z;
            }
    return n;
}

// What a player saw of a scene: fed every frame with where its boxes are, judged at the end.
struct Seen {
    float topSpeed = 0.0f;
    int topSpeedFrame = -1;
    int belowGround = 0;  // boxes whose centre went below the floor's top in any frame
    int insidePairs = 0;  // pairs of boxes inside each other at the end
    float farthest = 0.0f; // the largest distance of a loose box's centre from where it was built
    std::string asBuilt;  // where the scene is not as a player left it ("" when it is)

    std::vector<uint8_t> below;
    int frames = 0;

    void frame(const Scene& s, const std::vector<Pose>& poses)
    {
        below.resize(s.boxes.size());
        for (size_t i = 1; i < s.boxes.size(); i++) {
            if (!s.boxes[i].loose)
                continue;
            const float speed = poses[i].velocity.length();
            if (speed > topSpeed) {
                topSpeed = speed;
                topSpeedFrame = frames;
            }
            below[i] |= centreOf(s.boxes[i], poses[i].at).y < 0.0f;
        }
        frames++;
    }

    void end(const Scene& s, const std::vector<Pose>& poses)
    {
        belowGround = int(std::count(below.begin(), below.end(), uint8_t(1)));
        for (size_t i = 1; i < s.boxes.size(); i++)
            if (s.boxes[i].loose)
                farthest = std::max(farthest, (centreOf(s.boxes[i], poses[i].at) - s.boxes[i].centre()).length());
        const auto reach = [&](size_t i) { return 0.5f * s.boxes[i].size().length(); };
        for (size_t i = 1; i < s.boxes.size(); i++)
            for (size_t j = i + 1; j < s.boxes.size(); j++) {
                const Box &a = s.boxes[i], &b = s.boxes[j];
                if (!a.loose && !b.loose)
                    continue;
                if ((centreOf(a, poses[i].at) - centreOf(b, poses[j].at)).length() >= reach(i) + reach(j))
                    continue;
                insidePairs += lodged(a, poses[i].at, b, poses[j].at) > 0 || lodged(b, poses[j].at, a, poses[i].at) > 0;
            }
        asBuilt = judge(s, poses);
    }

    bool stands() const { return asBuilt.empty(); }

private:
    static std::string judge(const Scene& s, const std::vector<Pose>& poses)
    {
        const auto centre = [&](size_t i) { return centreOf(s.boxes[i], poses[i].at); };
        switch (s.judge) {
        case Judge::Falls:
            return "";
        case Judge::NearWhereBuilt:
            for (size_t i = 1; i < s.boxes.size(); i++) {
                const TVec3 d = centre(i) - s.boxes[i].centre();
                const float sideways = sqrtf(d.x * d.x + d.z * d.z);
                if (s.boxes[i].loose && (d.length() > s.tolerance || (s.drift > 0.0f && sideways > s.drift)))
                    return "box " + std::to_string(i) + " moved " + std::to_string(d.length()) + " m (" + std::to_string(d.x) + ", " +
                           std::to_string(d.y) + ", " + std::to_string(d.z) + ")";
            }
            return "";
        case Judge::Tower: {
            // Every body's centre within half a metre of the axis, the top one near its height
            // (the weight on each layer presses it a few millimetres into the one below: 40
            // plates stand 10 to 18 cm lower).
            float offset = 0.0f;
            for (size_t i = 1; i < s.boxes.size(); i++)
                if (s.boxes[i].loose)
                    offset = std::max(offset, sqrtf(centre(i).x * centre(i).x + centre(i).z * centre(i).z));
            const float topNow = centre(s.boxes.size() - 1).y + 0.5f * s.boxes.back().size().y;
            if (offset < 0.5f && topNow > 0.9f * s.height)
                return "";
            return "leans " + std::to_string(offset) + " m, its top at " + std::to_string(topNow) + " m of " + std::to_string(s.height);
        }
        case Judge::NoneFallsBelow:
            for (size_t i = 1; i < s.boxes.size(); i++)
                if (centre(i).y < s.tolerance)
                    return "box " + std::to_string(i) + " fell to " + std::to_string(centre(i).y) + " m";
            return "";
        case Judge::CratesOnPlank:
            // Both crates still on the plank: above it and within its length.
            for (size_t i = 3; i < 5; i++) {
                const TVec3 local = poses[2].at.inverseTransformPoint(centre(i));
                if (local.x < 0.0f || local.x > 3.0f || local.y < 0.1f)
                    return "crate " + std::to_string(i) + " off the plank";
            }
            return "";
        }
        return "";
    }
};

} // namespace gallery
