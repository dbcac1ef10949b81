// Joint: a link between two shapes (kind 6): ball, hinge, prismatic or rope. This is the part
// the physics world walks: the two shapes, the joint's place in each shape's joint list, the
// anchors and the connected and collide bytes. Each shape keeps the head of a singly linked
// list threaded through the joints attached to it (nextOnA on A's side, nextOnB on B's).
// Owned like every entity by its parent; touched by the thread that owns the scene.
//
//   Joint* joint = new Joint(parentBody);
//   joint->attach(shapeA, shapeB);      // both shapes now list it
//   for (Joint* j = shape->firstJoint; j; j = j->nextOn(shape)) ...
#pragma once

#include <cstdint>

#include "tlib/base/tvec.h"
#include "world/entity/entity.h"

class Shape;

class Joint : public Entity {
public:
    enum Type : int32_t {
        TYPE_BALL = 1,
        TYPE_HINGE = 2,
        TYPE_PRISMATIC = 3,
        TYPE_ROPE = 4,
    };

    int32_t type = TYPE_BALL;
    // Either may be null.
    Shape* shapeA = nullptr;
    Shape* shapeB = nullptr;
    // The next joint in A's list and in B's.
    Joint* nextOnA = nullptr;
    Joint* nextOnB = nullptr;
    // Where the joint holds each side, in that side's body coordinates.
    TVec3 anchorA;
    TVec3 anchorB;
    float size = 0.1f;
    // 1 lets the two shapes collide with each other.
    uint8_t collide = 0;
    // 0 once the joint has come loose.
    uint8_t connected = 1;

    explicit Joint(Entity* parent);
    // Leaves both shapes' lists.
    ~Joint() override;

    // The next joint in the list of `shape` (one of the joint's two shapes).
    Joint* nextOn(const Shape* shape) const { return shape == shapeA ? nextOnA : nextOnB; }
    // The joint's shape on the other side from `shape`.
    Shape* otherShape(const Shape* shape) const { return shape == shapeA ? shapeB : shapeA; }
    // Moves the joint from its old shapes' lists to those of a and b (either may be null).
    void attach(Shape* a, Shape* b);
    // Leaves both shapes' lists (the shapes stay recorded) and is no longer connected.
    void unlinkFromShapes();
    // Forgets a shape that is going away: leaves its list and clears that side.
    void forgetShape(Shape* shape);
};
