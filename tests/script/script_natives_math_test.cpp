// The maths natives as a script sees them: each case evaluates an expression in a plain host
// and compares its results, rounded to four decimals, with values worked out by hand.
#include <gtest/gtest.h>

#include <string>

#include "../support/scratch_folder.h"
#include "script/scriptcore.h"

namespace {

// fmt(...) renders numbers rounded to 1e-4 ("%g", no negative zero), vectors and quaternions
// as "(a b c)", transforms as "pos/rot", and joins several results with ", ".
const char* kFormatter = R"(
local function num(x)
  local r = math.floor(x * 10000 + 0.5) / 10000
  if r == 0 then r = 0 end
  return string.format('%g', r)
end
function fmt(...)
  local out = {}
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    if type(v) == 'table' and v.pos then
      out[#out + 1] = fmt(v.pos) .. '/' .. fmt(v.rot)
    elseif type(v) == 'table' then
      local p = {}
      for k = 1, #v do p[k] = num(v[k]) end
      out[#out + 1] = '(' .. table.concat(p, ' ') .. ')'
    elseif type(v) == 'number' then
      out[#out + 1] = num(v)
    else
      out[#out + 1] = tostring(v)
    end
  end
  return table.concat(out, ', ')
end
qY90 = QuatAxisAngle(Vec(0, 1, 0), 90)
qX90 = QuatAxisAngle(Vec(1, 0, 0), 90)
qZ90 = QuatAxisAngle(Vec(0, 0, 1), 90)
t = Transform(Vec(1, 2, 3), qZ90)
)";

struct MathCase {
    const char* expression;
    const char* expected;
};

class MathNativesTest : public ::testing::Test {
protected:
    MathNativesTest()
    {
        const std::string path = folder / "maths.lua";
        ScratchFolder::writeFile(path, kFormatter);
        EXPECT_TRUE(host.load(path.c_str()));
    }
    std::string eval(const std::string& expression)
    {
        if (!host.mLua.runSource("case.lua", ("out = fmt(" + expression + ")").c_str()))
            return std::string("error: ") + host.mLua.getLastError().c_str();
        return host.mLua.getGlobalString("out").c_str();
    }
    void expectCases(std::initializer_list<MathCase> cases)
    {
        for (const MathCase& c : cases)
            EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
    }

    ScratchFolder folder;
    ScriptCore host;
};


TEST_F(MathNativesTest, Vectors)
{
    expectCases({
        {"Vec()", "(0 0 0)"},
        {"Vec(1, 2)", "(1 2 0)"},
        {"VecCopy({4, 5})", "(4 5 0)"},
        {"VecCopy('text')", "(0 0 0)"},  // not a table: zeros
        {"VecLength(Vec(3, 4, 12))", "13"},
        {"VecNormalize(Vec(0, 3, 4))", "(0 0.6 0.8)"},
        {"VecNormalize(Vec())", "(0 0 1)"},
        {"VecNormalize(nil)", "(0 0 1)"},
        {"VecScale(Vec(1, 2, 3), -2)", "(-2 -4 -6)"},
        {"VecAdd({1, 2, 3}, {4, 5, 6})", "(5 7 9)"},
        {"VecAdd({1}, 7)", "(1 0 0)"},
        {"VecSub({1, 2, 3}, {4, 6, 8})", "(-3 -4 -5)"},
        {"VecDot({1, 2, 3}, {4, 5, 6})", "32"},
        {"VecCross(Vec(1, 0, 0), Vec(0, 1, 0))", "(0 0 1)"},
        {"VecCross(Vec(0, 1, 0), Vec(1, 0, 0))", "(0 0 -1)"},
        {"VecLerp(Vec(), Vec(1, 2, 3), 0.5)", "(0.5 1 1.5)"},
        {"VecLerp(Vec(1, 1, 1), Vec(2, 3, 4), 2)", "(3 5 7)"},  // extrapolates past b
    });
}

TEST_F(MathNativesTest, NumberTextHasFiveDecimalsAtMost)
{
    expectCases({
        {"VecStr(Vec(1, 2.5, 0))", "(1.0, 2.5, 0.0)"},
        {"VecStr(Vec(1/3, -0.25, 100))", "(0.33333, -0.25, 100.0)"},
        {"QuatStr(Quat())", "{0.0, 0.0, 0.0, 1.0}"},
        {"TransformStr(Transform())", "(0.0, 0.0, 0.0)/{0.0, 0.0, 0.0, 1.0}"},
        {"TransformStr({pos = {1, 2, 3}})", "(1.0, 2.0, 3.0)/{0.0, 0.0, 0.0, 0.0}"},
    });
}

TEST_F(MathNativesTest, QuaternionConstruction)
{
    expectCases({
        {"Quat()", "(0 0 0 1)"},
        {"Quat(1, 2, 3)", "(0 0 0 1)"},        // only exactly four arguments count
        {"Quat(0, 2, 0, 0, 5)", "(0 0 0 1)"},
        {"Quat(0, 0, 0, 0)", "(0 0 0 0)"},     // the epsilon keeps a zero quaternion zero
        {"Quat(0, 2, 0, 0)", "(0 1 0 0)"},
        {"QuatCopy({0, 2, 0, 0})", "(0 2 0 0)"},  // not normalised
        {"QuatCopy(nil)", "(0 0 0 0)"},
        {"QuatAxisAngle(Vec(0, 2, 0), 90)", "(0 1.4142 0 0.7071)"},  // the axis is not normalised
        {"QuatEuler(0, 90, 0)", "(0 0.7071 0 0.7071)"},
        {"GetQuatEuler(QuatEuler(10, 20, 30))", "10, 20, 30"},
        {"GetQuatEuler(QuatEuler(-40, 170, -60))", "-40, 170, -60"},
        {"GetQuatEuler(Quat())", "0, 0, 0"},
        {"GetQuatEuler(nil)", "0, 0, 0"},
        // A pitch of exactly 90 degrees is the pole: the roll folds into the heading.
        {"GetQuatEuler(QuatEuler(30, 0, 90))", "0, 30, 90"},
    });
}

TEST_F(MathNativesTest, Rotations)
{
    expectCases({
        {"QuatRotateVec(qZ90, Vec(1, 0, 0))", "(0 1 0)"},
        {"QuatRotateVec(qY90, Vec(1, 0, 0))", "(0 0 -1)"},
        // The right-hand quaternion acts first: X turns Y into Z, then Y turns Z into X.
        {"QuatRotateVec(QuatRotateQuat(qY90, qX90), Vec(0, 1, 0))", "(1 0 0)"},
        {"QuatRotateQuat(Quat(0, 0, 0, 2), qY90)", "(0 0.7071 0 0.7071)"},  // normalised
        {"QuatSlerp(Quat(), qY90, 0.5)", "(0 0.3827 0 0.9239)"},
        {"QuatSlerp(Quat(), qY90, 0)", "(0 0 0 1)"},
        // q and -q are one rotation; the blend between them stays on it for every t.
        {"QuatRotateVec(QuatSlerp(qY90, {0, -0.70711, 0, -0.70711}, 0.3), Vec(1, 0, 0))", "(0 0 -1)"},
        {"QuatLookAt(Vec(), Vec(0, 0, -5))", "(0 0 0 1)"},
        {"QuatRotateVec(QuatLookAt(Vec(), Vec(5, 0, 0)), Vec(0, 0, -1))", "(1 0 0)"},
        {"QuatRotateVec(QuatLookAt(Vec(1, 1, 1), Vec(4, 5, 1)), Vec(0, 0, -1))", "(0.6 0.8 0)"},
        {"QuatRotateVec(QuatLookAt(Vec(1, 1, 1), Vec(4, 5, 1)), Vec(1, 0, 0))[2]", "0"},  // no roll
        {"QuatLookAt(Vec(2, 2, 2), Vec(2, 2, 2))", "(0 1 0 0)"},  // half turn about Y
    });
}

TEST_F(MathNativesTest, AlignXZCarriesTheAxesInEveryBranchOfTheMatrixConversion)
{
    // A positive trace, then one case for each largest diagonal element.
    const struct {
        const char* x;
        const char* z;
        const char* expectedX;
        const char* expectedZ;
    } cases[] = {
        {"Vec(0, 0, -2)", "Vec(1, 0, 0)", "(0 0 -1)", "(1 0 0)"},
        {"Vec(1, 0, 0)", "Vec(0, 0, -1)", "(1 0 0)", "(0 0 -1)"},
        {"Vec(-1, 0, 0)", "Vec(0, 0, -1)", "(-1 0 0)", "(0 0 -1)"},
        {"Vec(-1, 0, 0)", "Vec(0, 0, 1)", "(-1 0 0)", "(0 0 1)"},
        {"Vec(1, 1, 0)", "Vec(0, 5, 5)", "(0.7071 0.7071 0)", "(-0.4082 0.4082 0.8165)"},  // z made orthogonal
        {"Vec()", "Vec(1, 0, 0)", "(0 0 1)", "(1 0 0)"},  // a zero X axis falls back to Z
    };
    for (const auto& c : cases) {
        const std::string q = std::string("QuatAlignXZ(") + c.x + ", " + c.z + ")";
        EXPECT_EQ(eval("QuatRotateVec(" + q + ", Vec(1, 0, 0))"), c.expectedX) << q;
        EXPECT_EQ(eval("QuatRotateVec(" + q + ", Vec(0, 0, 1))"), c.expectedZ) << q;
    }
}

TEST_F(MathNativesTest, Transforms)
{
    expectCases({
        {"Transform()", "(0 0 0)/(0 0 0 1)"},
        {"Transform(Vec(1, 2, 3), {0, 0, 0, 0})", "(1 2 3)/(0 0 0 1)"},
        {"Transform(Vec(1, 2, 3), 5)", "(1 2 3)/(0 0 0 1)"},
        {"Transform(nil, {0, 0, 0, 2})", "(0 0 0)/(0 0 0 1)"},
        {"TransformCopy({pos = {1, 2, 3}})", "(1 2 3)/(0 0 0 0)"},
        {"TransformCopy({pos = {1, 2, 3}, rot = {0, 0, 0, 2}})", "(1 2 3)/(0 0 0 2)"},
        {"TransformToParentPoint(t, Vec(1, 0, 0))", "(1 3 3)"},
        {"TransformToParentVec(t, Vec(1, 0, 0))", "(0 1 0)"},
        {"TransformToLocalPoint(t, TransformToParentPoint(t, Vec(4, 5, 6)))", "(4 5 6)"},
        {"TransformToLocalVec(t, Vec(0, 1, 0))", "(1 0 0)"},
        {"TransformToParentTransform(t, Transform(Vec(1, 0, 0), qZ90))", "(1 3 3)/(0 0 1 0)"},
        {"TransformToLocalTransform(t, TransformToParentTransform(t, Transform(Vec(1, 0, 0), qX90)))",
         "(1 0 0)/(0.7071 0 0 0.7071)"},
        // A rotation of zeros is used as it stands: every point collapses onto pos.
        {"TransformToParentPoint({pos = {1, 2, 3}}, Vec(5, 5, 5))", "(-4 -3 -2)"},
    });
}

TEST_F(MathNativesTest, ResultsAreNewTables)
{
    EXPECT_EQ(eval("(function() local v = Vec(1, 2, 3) local c = VecCopy(v) c[1] = 9 return v[1], c ~= v end)()"),
              "1, true");
    EXPECT_EQ(eval("(function() local t0 = Transform() local c = TransformCopy(t0) return c.pos ~= t0.pos, c.rot ~= t0.rot end)()"),
              "true, true");
}

}  // namespace
