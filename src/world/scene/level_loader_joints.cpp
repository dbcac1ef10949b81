// The level loader's joint and rope elements and LevelLoader::finish, which attaches them once
// every shape of the level (or spawn) exists. Values a level cannot mean (negative or huge
// sizes, ropes longer than a level, slack beyond reason) are clamped or refused with a WARNING
// naming the element, and the level loads on.
#include <algorithm>
#include <cmath>
#include <vector>

#include "tlib/base/tlog.h"
#include "world/entity/joint.h"
#include "world/entity/rope.h"
#include "world/entity/shape.h"
#include "world/propertynames/propertynames.h"
#include "world/scene/level_loader.h"
#include "world/scene/scene.h"

namespace {

// The search radius a joint may have: beyond it a joint would grab shapes across a room.
constexpr float kMinSize = 0.0f;
constexpr float kMaxSize = 10.0f;
// Longest rope a level may lay out, and its largest slack (metres). A rope has at most 256
// points whatever its length; beyond this its segments would be longer than a house.
constexpr float kMaxRopeLength = 500.0f;
constexpr float kMaxSlack = 100.0f;
constexpr float kMaxLimit = 1.0e6f;

float clampWarn(float v, float lo, float hi, const char* element, const char* what)
{
    if (v >= lo && v <= hi)
        return v;
    const float c = v < lo ? lo : hi;
    TLog::printf(LOG_WARNING, "Level: %s %s %g is out of range; %g is used", element, what, double(v), double(c));
    return c;
}

} // namespace

void LevelLoader::readJoint(ElementContext& c)
{
    using P = JointProperty;
    DeferredJoint d;
    d.transform = c.world;
    TString type;
    readText(jointPropertyToString(P::type), type);
    if (type == "hinge") {
        d.type = Joint::TYPE_HINGE;
    } else if (type == "prismatic") {
        d.type = Joint::TYPE_PRISMATIC;
        readBool(jointPropertyToString(P::autodisable), d.autoDisable);
    } else {
        d.type = Joint::TYPE_BALL;
    }
    readFloat(jointPropertyToString(P::size), d.size);
    readFloat(jointPropertyToString(P::rotstrength), d.rotStrength);
    readFloat(jointPropertyToString(P::rotspring), d.rotSpring);
    readBool(jointPropertyToString(P::collide), d.collide);
    readFloats(jointPropertyToString(P::limits), d.limits, 2);
    readBool(jointPropertyToString(P::sound), d.sound);
    d.size = clampWarn(d.size, kMinSize, kMaxSize, "joint", "size");
    d.rotStrength = clampWarn(d.rotStrength, 0.0f, 1.0e6f, "joint", "rotstrength");
    d.rotSpring = clampWarn(d.rotSpring, 0.0f, 1.0f, "joint", "rotspring");
    for (float& limit : d.limits)
        limit = clampWarn(limit, -kMaxLimit, kMaxLimit, "joint", "limits");
    // A range written the wrong way round ("10 -10") means the range between the two; left so,
    // no pose would be within it and the limit rows would push the body both ways at once.
    if (d.limits[0] > d.limits[1]) {
        TLog::printf(LOG_WARNING, "Level: joint limits %g %g have the smaller last; taken as %g %g", d.limits[0],
                     d.limits[1], d.limits[1], d.limits[0]);
        const float low = d.limits[1];
        d.limits[1] = d.limits[0];
        d.limits[0] = low;
    }
    if (d.type == Joint::TYPE_HINGE) {
        d.limits[0] *= kDegreesToRadians;
        d.limits[1] *= kDegreesToRadians;
    }
    d.joint = new Joint(nullptr);
    c.created = d.joint;
    mDeferredJoints.push(d);
}

void LevelLoader::readRope(ElementContext& c)
{
    using P = JointProperty;
    DeferredJoint d;
    d.type = Joint::TYPE_ROPE;
    d.transform = c.world;
    readFloat(jointPropertyToString(P::ropeSize), d.size);
    float color[3] = {1.0f, 1.0f, 1.0f};
    if (readFloats(jointPropertyToString(P::color), color, 3))
        d.color = TColor(color[0], color[1], color[2], 1.0f);
    readFloat(jointPropertyToString(P::slack), d.slack);
    readFloat(jointPropertyToString(P::strength), d.strength);
    readFloat(jointPropertyToString(P::maxstretch), d.maxStretch);
    d.size = clampWarn(d.size, kMinSize, kMaxSize, "rope", "size");
    d.slack = clampWarn(d.slack, -kMaxSlack, kMaxSlack, "rope", "slack");
    d.strength = clampWarn(d.strength, 0.0f, 1.0e6f, "rope", "strength");
    d.maxStretch = clampWarn(d.maxStretch, 0.0f, 100.0f, "rope", "maxstretch");

    // The first two "location" children are the ends, in the element's frame.
    int32_t ends = 0;
    if (mReader.enter()) {
        for (; mReader.isValid() && ends < 2; mReader.next()) {
            if (mReader.getName() != "location")
                continue;
            float pos[3] = {0.0f, 0.0f, 0.0f};
            readFloats(entityPropertyToString(EntityProperty::pos), pos, 3);
            (ends == 0 ? d.endA : d.endB) = c.world.transformPoint(TVec3(pos[0], pos[1], pos[2]));
            ends++;
        }
        mReader.leave();
    }
    if (ends < 2)
        TLog::printf(LOG_WARNING, "Level: a rope has %d of its two end locations; the missing ones lie at the origin",
                     ends);
    if ((d.endB - d.endA).length() + (d.slack > 0.0f ? d.slack : 0.0f) > kMaxRopeLength) {
        TLog::printf(LOG_WARNING, "Level: a rope longer than %g m is left out", double(kMaxRopeLength));
        return;
    }
    d.joint = new Joint(nullptr);
    c.created = d.joint;
    mDeferredJoints.push(d);
}

void LevelLoader::jointSearches(TArray<JointSearch>& out) const
{
    for (const DeferredJoint& d : mDeferredJoints) {
        if (!d.joint)
            continue;
        if (d.type == Joint::TYPE_ROPE)
            out.push(JointSearch{d.joint, {d.endA, d.endB}, 2, d.size});
        else
            out.push(JointSearch{d.joint, {d.transform.pos, d.transform.pos}, 1, d.size});
    }
}

void LevelLoader::forgetJoints(const TArray<Joint*>& joints)
{
    std::vector<const Joint*> gone(joints.begin(), joints.end());
    std::sort(gone.begin(), gone.end());
    for (DeferredJoint& d : mDeferredJoints)
        if (d.joint && std::binary_search(gone.begin(), gone.end(), d.joint))
            d.joint = nullptr;
}

void LevelLoader::finish(TArray<Shape*>* shapes)
{
    int32_t attached = 0, loose = 0, oneEnded = 0;
    for (DeferredJoint& d : mDeferredJoints) {
        Joint* j = d.joint;
        if (!j)
            continue;
        attached++;
        switch (d.type) {
        case Joint::TYPE_HINGE:
            j->attachHinge(d.transform, d.size, d.rotStrength, d.rotSpring, d.collide, d.limits[0], d.limits[1],
                           shapes);
            break;
        case Joint::TYPE_PRISMATIC:
            j->attachPrismatic(d.transform, d.size, d.collide, d.limits[0], d.limits[1], shapes);
            j->autoDisable = d.autoDisable;
            break;
        case Joint::TYPE_ROPE:
            j->createRope(d.endA, d.endB, d.size, d.color, d.slack, d.strength, d.maxStretch, shapes);
            break;
        default:
            j->attachBall(d.transform.pos, d.size, d.rotStrength, d.rotSpring, d.collide, shapes);
            break;
        }
        j->sound = d.sound;
        if (!j->shapeA && !j->shapeB)
            loose++;
        else if (d.type == Joint::TYPE_ROPE && (!j->shapeA || !j->shapeB))
            oneEnded++;
    }
    // A joint without shapes stays in the scene and does nothing; a level that means it to
    // hold something should hear about it.
    if (loose > 0)
        TLog::printf(LOG_WARNING, "Level: %d of %d joints and ropes found no shapes to hold; they stay loose", loose,
                     attached);
    // A rope is laid out between two shapes only: with one end found it is neither drawn nor
    // pulls (an end a little off its voxel's centre, beyond the rope's size, is enough).
    if (oneEnded == 1)
        TLog::printf(LOG_WARNING, "Level: 1 rope found a shape for one of its ends only; it is not laid out");
    else if (oneEnded > 1)
        TLog::printf(LOG_WARNING, "Level: %d ropes found a shape for one of their ends only; they are not laid out",
                     oneEnded);
    mDeferredJoints.clear();
}
