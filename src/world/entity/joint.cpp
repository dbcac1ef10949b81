#include "world/entity/joint.h"

#include "world/entity/shape.h"

namespace {

// Takes the joint out of the shape's list.
void unlinkFrom(Shape* shape, Joint* joint)
{
    if (!shape)
        return;
    Joint** link = &shape->firstJoint;
    while (*link) {
        Joint* j = *link;
        if (j == joint) {
            *link = j->nextOn(shape);
            return;
        }
        link = j->shapeA == shape ? &j->nextOnA : &j->nextOnB;
    }
}

} // namespace

Joint::Joint(Entity* parent) : Entity(EntityKind::Joint, parent) {}

Joint::~Joint()
{
    unlinkFromShapes();
}

void Joint::unlinkFromShapes()
{
    unlinkFrom(shapeA, this);
    if (shapeB != shapeA)
        unlinkFrom(shapeB, this);
    nextOnA = nextOnB = nullptr;
    connected = 0;
}

void Joint::attach(Shape* a, Shape* b)
{
    unlinkFromShapes();
    shapeA = a;
    shapeB = b;
    if (a) {
        nextOnA = a->firstJoint;
        a->firstJoint = this;
    }
    if (b && b != a) {
        nextOnB = b->firstJoint;
        b->firstJoint = this;
    }
    connected = 1;
}

void Joint::forgetShape(Shape* shape)
{
    if (shape != shapeA && shape != shapeB)
        return;
    Shape* a = shapeA == shape ? nullptr : shapeA;
    Shape* b = shapeB == shape ? nullptr : shapeB;
    unlinkFromShapes();
    shapeA = a;
    shapeB = b;
    if (a) {
        nextOnA = a->firstJoint;
        a->firstJoint = this;
    }
    if (b) {
        nextOnB = b->firstJoint;
        b->firstJoint = this;
    }
}
