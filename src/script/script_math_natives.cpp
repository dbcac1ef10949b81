// Maths natives: vectors, rotation quaternions and rigid transforms for every script host.
// They are pure: read the arguments, compute in single precision with TVec3 / TQuat /
// TTransform, push new tables. Script values: a vector is {x, y, z}, a quaternion {x, y, z, w},
// a transform {pos = vector, rot = quaternion}; angles cross the boundary in degrees.
//
// Reading is lenient on purpose: a missing or non-table vector reads as zeros, a table's
// missing elements as 0, a transform without "rot" carries (0, 0, 0, 0) unchanged. Scripts that
// build values by hand rely on it, and nothing here can fail, so no script error is raised.
#include "script/script_natives.h"
#include "tlib/base/tmat.h"
#include "tlib/base/tmath.h"
#include "tlib/script/tscript_registration.h"

namespace {

constexpr float kDegToRad = 0.01745329f;
constexpr float kRadToDeg = 57.29578f;

// ---- Argument readers and result writers ------------------------------------------------------

TVec3 vecArg(const TLuaStack& args, int32_t i)
{
    TVec3 v;
    args.getFloats(i, &v.x, 3);
    return v;
}

TQuat quatArg(const TLuaStack& args, int32_t i)
{
    TQuat q;
    args.getFloats(i, &q.x, 4);
    return q;
}

TTransform transformArg(const TLuaStack& args, int32_t i)
{
    TTransform t;
    args.getFieldFloats(i, "pos", &t.pos.x, 3);
    args.getFieldFloats(i, "rot", &t.rot.x, 4);
    return t;
}

void pushVec(TLuaStack& results, const TVec3& v)
{
    results.pushFloats(&v.x, 3);
}

void pushQuat(TLuaStack& results, const TQuat& q)
{
    results.pushFloats(&q.x, 4);
}

void pushTransform(TLuaStack& results, const TTransform& t)
{
    results.pushNewTable();
    results.setFieldFloats("pos", &t.pos.x, 3);
    results.setFieldFloats("rot", &t.rot.x, 4);
}

TQuat normalized(TQuat q)
{
    q.normalize();
    return q;
}

// ---- Vectors ------------------------------------------------------------------------------------

// Vec (x, y, z) -> {x, y, z}
void luaVec(void*, TLuaStack& args, TLuaStack& results)
{
    pushVec(results, TVec3(args.getFloat(0), args.getFloat(1), args.getFloat(2)));
}

// VecCopy (v) -> a new vector
void luaVecCopy(void*, TLuaStack& args, TLuaStack& results)
{
    pushVec(results, vecArg(args, 0));
}

// VecStr (v) -> "(x, y, z)"
void luaVecStr(void*, TLuaStack& args, TLuaStack& results)
{
    results.pushString(vecArg(args, 0).toString());
}

// VecLength (v) -> |v|
void luaVecLength(void*, TLuaStack& args, TLuaStack& results)
{
    results.pushFloat(vecArg(args, 0).length());
}

// VecNormalize (v) -> v / |v|, (0, 0, 1) for a zero vector
void luaVecNormalize(void*, TLuaStack& args, TLuaStack& results)
{
    pushVec(results, normalize(vecArg(args, 0)));
}

// VecScale (v, s) -> v * s
void luaVecScale(void*, TLuaStack& args, TLuaStack& results)
{
    pushVec(results, vecArg(args, 0) * args.getFloat(1));
}

// VecAdd (a, b) -> a + b
void luaVecAdd(void*, TLuaStack& args, TLuaStack& results)
{
    pushVec(results, vecArg(args, 0) + vecArg(args, 1));
}

// VecSub (a, b) -> a - b
void luaVecSub(void*, TLuaStack& args, TLuaStack& results)
{
    pushVec(results, vecArg(args, 0) - vecArg(args, 1));
}

// VecDot (a, b) -> a . b
void luaVecDot(void*, TLuaStack& args, TLuaStack& results)
{
    results.pushFloat(vecArg(args, 0).dot(vecArg(args, 1)));
}

// VecCross (a, b) -> a x b
void luaVecCross(void*, TLuaStack& args, TLuaStack& results)
{
    pushVec(results, vecArg(args, 0).cross(vecArg(args, 1)));
}

// VecLerp (a, b, t) -> a (1 - t) + b t, t not clamped so scripts may extrapolate
void luaVecLerp(void*, TLuaStack& args, TLuaStack& results)
{
    pushVec(results, TVec3::lerp(vecArg(args, 0), vecArg(args, 1), args.getFloat(2)));
}

// ---- Quaternions --------------------------------------------------------------------------------

// Quat (x, y, z, w) -> the normalised quaternion; any other argument count gives the identity
void luaQuat(void*, TLuaStack& args, TLuaStack& results)
{
    if (args.count != 4) {
        pushQuat(results, TQuat());
        return;
    }
    pushQuat(results, normalized(TQuat(args.getFloat(0), args.getFloat(1), args.getFloat(2), args.getFloat(3))));
}

// QuatCopy (q) -> a new quaternion, not normalised
void luaQuatCopy(void*, TLuaStack& args, TLuaStack& results)
{
    pushQuat(results, quatArg(args, 0));
}

// QuatStr (q) -> "{x, y, z, w}"
void luaQuatStr(void*, TLuaStack& args, TLuaStack& results)
{
    results.pushString(quatArg(args, 0).toString());
}

// QuatAxisAngle (axis, degrees) -> the rotation; the axis is not normalised
void luaQuatAxisAngle(void*, TLuaStack& args, TLuaStack& results)
{
    pushQuat(results, TQuat::fromAxisAngle(vecArg(args, 0), args.getFloat(1) * kDegToRad));
}

// QuatEuler (x, y, z) -> the rotation about X first, then Z, then Y (world axes), in degrees
void luaQuatEuler(void*, TLuaStack& args, TLuaStack& results)
{
    const TVec3 angles(args.getFloat(0) * kDegToRad, args.getFloat(1) * kDegToRad, args.getFloat(2) * kDegToRad);
    pushQuat(results, TQuat::fromEuler(angles));
}

// GetQuatEuler (q) -> x, y, z in degrees (three numbers)
void luaGetQuatEuler(void*, TLuaStack& args, TLuaStack& results)
{
    const TVec3 angles = quatArg(args, 0).toEuler();
    results.pushFloat(angles.x * kRadToDeg);
    results.pushFloat(angles.y * kRadToDeg);
    results.pushFloat(angles.z * kRadToDeg);
}

// QuatRotateQuat (q, r) -> q * r (r first), normalised
void luaQuatRotateQuat(void*, TLuaStack& args, TLuaStack& results)
{
    pushQuat(results, normalized(quatArg(args, 0) * quatArg(args, 1)));
}

// QuatRotateVec (q, v) -> v rotated by q
void luaQuatRotateVec(void*, TLuaStack& args, TLuaStack& results)
{
    pushVec(results, TQuat::rotate(quatArg(args, 0), vecArg(args, 1)));
}

// QuatSlerp (q, r, t) -> the blend along the shorter arc, normalised; t not clamped
void luaQuatSlerp(void*, TLuaStack& args, TLuaStack& results)
{
    TQuat out;
    TQuat::slerp(quatArg(args, 0), quatArg(args, 1), args.getFloat(2), true, out);
    pushQuat(results, normalized(out));
}

// QuatLookAt (eye, target) -> the rotation whose -Z points at the target, X kept level
void luaQuatLookAt(void*, TLuaStack& args, TLuaStack& results)
{
    TTransform view(vecArg(args, 0), TQuat());
    view.lookAt(vecArg(args, 1));
    pushQuat(results, view.rot);
}

// QuatAlignXZ (xAxis, zAxis) -> the rotation with X along xAxis and Z as near zAxis as it can be
void luaQuatAlignXZ(void*, TLuaStack& args, TLuaStack& results)
{
    const TVec3 x = normalize(vecArg(args, 0));
    const TVec3 zWanted = vecArg(args, 1);
    const TVec3 z = normalize(zWanted - x * x.dot(zWanted));
    const TVec3 y = z.cross(x);
    pushQuat(results, TQuat::fromMat3(TMat3::fromColumns(x, y, z)));
}

// ---- Transforms ---------------------------------------------------------------------------------

// Transform (pos = origin, rot = identity) -> {pos, rot}; a rot of four zeros is the identity
void luaTransform(void*, TLuaStack& args, TLuaStack& results)
{
    TTransform t(vecArg(args, 0), quatArg(args, 1));
    if (t.rot == TQuat(0.0f, 0.0f, 0.0f, 0.0f))
        t.rot = TQuat();
    t.rot.normalize();
    pushTransform(results, t);
}

// TransformCopy (t) -> a new transform, rot not normalised
void luaTransformCopy(void*, TLuaStack& args, TLuaStack& results)
{
    pushTransform(results, transformArg(args, 0));
}

// TransformStr (t) -> "(x, y, z)/{x, y, z, w}"
void luaTransformStr(void*, TLuaStack& args, TLuaStack& results)
{
    results.pushString(transformArg(args, 0).toString());
}

// TransformToParentPoint (t, p) -> t.pos + t.rot(p)
void luaTransformToParentPoint(void*, TLuaStack& args, TLuaStack& results)
{
    pushVec(results, transformArg(args, 0).transformPoint(vecArg(args, 1)));
}

// TransformToParentVec (t, v) -> t.rot(v)
void luaTransformToParentVec(void*, TLuaStack& args, TLuaStack& results)
{
    pushVec(results, transformArg(args, 0).rotateVector(vecArg(args, 1)));
}

// TransformToLocalPoint (t, p) -> t.rot^-1(p - t.pos)
void luaTransformToLocalPoint(void*, TLuaStack& args, TLuaStack& results)
{
    pushVec(results, transformArg(args, 0).inverseTransformPoint(vecArg(args, 1)));
}

// TransformToLocalVec (t, v) -> t.rot^-1(v)
void luaTransformToLocalVec(void*, TLuaStack& args, TLuaStack& results)
{
    pushVec(results, TQuat::rotateInverse(transformArg(args, 0).rot, vecArg(args, 1)));
}

// TransformToParentTransform (parent, t) -> t expressed in the parent's parent space
void luaTransformToParentTransform(void*, TLuaStack& args, TLuaStack& results)
{
    pushTransform(results, transformArg(args, 0).toParent(transformArg(args, 1)));
}

// TransformToLocalTransform (parent, t) -> t expressed relative to the parent
void luaTransformToLocalTransform(void*, TLuaStack& args, TLuaStack& results)
{
    pushTransform(results, transformArg(args, 0).toLocal(transformArg(args, 1)));
}

SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaVec, "Vec", "x, y, z -> {x, y, z}; missing components are 0");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaVecCopy, "VecCopy", "v -> a new table with v's three components");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaVecStr, "VecStr",
                "v -> text \"(\" x \", \" y \", \" z \")\" with each number in the engine's number text");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaVecLength, "VecLength", "v -> sqrt(x^2 + y^2 + z^2)");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaVecNormalize, "VecNormalize", "v -> v of length 1; (0, 0, 1) for a zero vector");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaVecScale, "VecScale", "v, s -> v x s");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaVecAdd, "VecAdd", "a, b -> a + b");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaVecSub, "VecSub", "a, b -> a - b");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaVecDot, "VecDot", "a, b -> a.x.b.x + a.y.b.y + a.z.b.z");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaVecCross, "VecCross",
                "a, b -> a x b = (a.y.b.z - a.z.b.y, a.z.b.x - a.x.b.z, a.x.b.y - a.y.b.x)");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaVecLerp, "VecLerp", "a, b, t -> a x (1 - t) + b x t, t not clamped");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaQuat, "Quat",
                "x, y, z, w -> with exactly four arguments: (x, y, z, w) normalised with the small-epsilon rule; with "
                "any other argument count the identity {0, 0, 0, 1}");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaQuatCopy, "QuatCopy",
                "q -> a new table with q's four components, not normalised");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaQuatStr, "QuatStr",
                "q -> text \"{\" x \", \" y \", \" z \", \" w \"}\" in the engine's number text");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaQuatAxisAngle, "QuatAxisAngle",
                "axis, angle -> (axis x sin(angle/2), cos(angle/2)) with angle the angle in radians; the axis is used without "
                "normalising it");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaQuatEuler, "QuatEuler",
                "x, y, z -> the rotation from three angles; not normalised further");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaGetQuatEuler, "GetQuatEuler", "q -> three numbers x, y, z in degrees");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaQuatRotateQuat, "QuatRotateQuat",
                "q, r -> q * r (Hamilton product: r applied first, then q), normalised with the small-epsilon rule");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaQuatRotateVec, "QuatRotateVec", "q, v -> v rotated by q");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaQuatSlerp, "QuatSlerp",
                "q, r, t -> slerp from q (t = 0) to r (t = 1) along the shorter arc, normalised with the "
                "small-epsilon rule; t not clamped");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaQuatLookAt, "QuatLookAt",
                "eye, target -> the rotation whose local -Z axis points from eye to target with the local X axis kept "
                "horizontal");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaQuatAlignXZ, "QuatAlignXZ",
                "xAxis, zAxis -> the rotation whose local X axis is along xAxis and whose local Z axis is as close to "
                "zAxis as possible");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaTransform, "Transform",
                "pos (vector, origin), rot (quaternion, identity) -> {pos, rot}");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaTransformCopy, "TransformCopy",
                "t -> a new {pos, rot} with t's values, rot not normalised");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaTransformStr, "TransformStr",
                "t -> the vector text of pos, then \"/\", then the quaternion text of rot");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaTransformToParentPoint, "TransformToParentPoint",
                "t, p -> t.pos + rotate(t.rot, p)");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaTransformToParentVec, "TransformToParentVec", "t, v -> rotate(t.rot, v)");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaTransformToLocalPoint, "TransformToLocalPoint",
                "t, p -> rotateInverse(t.rot, p - t.pos)");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaTransformToLocalVec, "TransformToLocalVec", "t, v -> rotateInverse(t.rot, v)");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaTransformToParentTransform, "TransformToParentTransform",
                "parent, t -> {pos = parent.pos + rotate(parent.rot, t.pos), rot = parent.rot * t.rot}, not "
                "normalised");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, luaTransformToLocalTransform, "TransformToLocalTransform",
                "parent, t -> {pos = rotateInverse(parent.rot, t.pos - parent.pos), rot = conjugate(parent.rot) * "
                "t.rot}, not normalised");

}  // namespace

void linkMathNatives() {}
