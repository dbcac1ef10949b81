/*
 * Checks tweens at two levels: the value computed from kind, duration, elapsed time and end
 * points, and a script host that steps its tweens on each tick and writes the results into Lua.
 * Tweens of globals and tweens of table fields sit in separate containers of the host, and an
 * entry leaves its container once its duration has passed. The later tests read results back
 * through Lua globals, so they depend on the number and size of the ticks before each check.
 */
#include "script/script_tween.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "script/scriptcore.h"

namespace {

TEST(ScriptTweenTest, CurvesAtTheirPoints)
{
    const struct {
        int32_t kind;
        float elapsed;
        float expected;
    } cases[] = {
        {SCRIPT_TWEEN_LINEAR, 0.5f, 5.0f},
        {SCRIPT_TWEEN_EASE_IN, 0.5f, 10.0f * (1.0f - std::cos(0.25f * 3.1415927f)) * (1.0f - std::cos(0.25f * 3.1415927f))},
        {SCRIPT_TWEEN_EASE_OUT, 0.5f, 10.0f * std::pow(std::sin(0.25f * 3.1415927f), 0.5f)},
        {SCRIPT_TWEEN_COSINE, 0.5f, 5.0f},
        {SCRIPT_TWEEN_BOUNCE, 0.5f, 10.0f * scriptTweenBounce(255)},
        {SCRIPT_TWEEN_JUMP, 0.0f, 10.0f},
        {SCRIPT_TWEEN_BOUNCE, 1.0f, 10.0f},
        {SCRIPT_TWEEN_EASE_IN, 1.0f, 10.0f},
    };
    for (const auto& c : cases) {
        ScriptTween t;
        t.kind = c.kind;
        t.duration = 1.0f;
        t.elapsed = c.elapsed;
        t.from = 0.0f;
        t.to = 10.0f;
        EXPECT_FLOAT_EQ(t.value(), c.expected) << c.kind << " at " << c.elapsed;
    }
    EXPECT_EQ(scriptTweenBounce(0), 0.0f);
    EXPECT_EQ(scriptTweenBounce(511), 1.0f);
    EXPECT_EQ(scriptTweenKind("bounce"), SCRIPT_TWEEN_BOUNCE);
    // Names are matched with their case, and an unknown one falls back to the jump.
    EXPECT_EQ(scriptTweenKind("Linear"), SCRIPT_TWEEN_JUMP);
}

// A restored tween can carry an elapsed time outside its duration; the bounce index stays in
// its table.
TEST(ScriptTweenTest, BounceIndexStaysInsideTheTable)
{
    // NaN fails every ordered comparison, so a plain range check could let it through to the
    // index.
    for (float elapsed : {-5.0f, 3.0f, 1e30f, std::nanf("")}) {
        ScriptTween t;
        t.kind = SCRIPT_TWEEN_BOUNCE;
        t.duration = 1.0f;
        t.elapsed = elapsed;
        t.to = 1.0f;
        const float v = t.value();
        EXPECT_TRUE(v == 0.0f || v == 1.0f) << elapsed;
    }
    EXPECT_EQ(scriptTweenBounce(-1), 0.0f);
    EXPECT_EQ(scriptTweenBounce(100000), 1.0f);
}

TEST(ScriptTweenTest, TheHostAdvancesAndRemovesItsTweens)
{
    Hud hud;
    ASSERT_TRUE(hud.load("tests/data/scripts/include_lib.lua"));
    ScriptTween linear;
    linear.kind = SCRIPT_TWEEN_LINEAR;
    linear.duration = 2.0f;
    linear.to = 10.0f;
    // The key is the name of the global that the tween writes.
    hud.mTweens.set("v", linear);
    const GameInput input;
    // Each tick is a quarter of the duration, so a quarter of 10; the fourth reaches the end and
    // removes the entry.
    for (float expected : {2.5f, 5.0f, 7.5f, 10.0f}) {
        hud.tick(0.5f, input);
        EXPECT_FLOAT_EQ(hud.mLua.getGlobalFloat("v"), expected);
    }
    EXPECT_TRUE(hud.mTweens.isEmpty());

    // Duration 0 sets the target at once; a negative one clamps to its end at the first tick.
    hud.startTween("zero", 4.0f, SCRIPT_TWEEN_LINEAR, 0.0f);
    EXPECT_EQ(hud.mLua.getGlobalFloat("zero"), 4.0f);
    hud.startTween("negative", 3.0f, SCRIPT_TWEEN_LINEAR, -1.0f);
    hud.tick(0.1f, input);
    EXPECT_EQ(hud.mLua.getGlobalFloat("zero"), 4.0f);
    EXPECT_EQ(hud.mLua.getGlobalFloat("negative"), 3.0f);
    EXPECT_TRUE(hud.mTweens.isEmpty());
}

TEST(ScriptTweenTest, ScriptsStartTweensOfGlobalsAndTableFields)
{
    Hud hud;
    ASSERT_TRUE(hud.load("tests/data/scripts/include_lib.lua"));
    ASSERT_TRUE(hud.mLua.runSource("tweens.lua",
                                   "g = 0 SetValue('g', 10, 'linear', 1) first = g\n"
                                   "jump = 1 SetValue('jump', 8, 'wobbly', 2)\n"
                                   "t = {f = 0} SetValueInTable(t, 'f', 5, 'bounce', 0.5)\n"
                                   "ok, e = pcall(SetValueInTable, 3, 'f', 1)"));
    // SetValue already writes a first value, a hundredth of the way to 10, before any tick.
    EXPECT_FLOAT_EQ(hud.mLua.getGlobalFloat("first"), 0.1f);
    EXPECT_EQ(hud.mLua.getGlobalFloat("jump"), 8.0f);
    EXPECT_EQ(hud.mTweens.count(), 2);
    EXPECT_EQ(hud.mTableTweens.count(), 1);
    EXPECT_NE(hud.mLua.getGlobalString("e").find("table expected, got number"), -1);

    const GameInput input;
    float highest = 0.0f;
    // Eleven ticks: ten sum to a hair under the half second in floats.
    for (int i = 0; i < 11; i++) {
        hud.tick(0.05f, input);
        // The getters read globals only, so the field is copied to one.
        ASSERT_TRUE(hud.mLua.runSource("read.lua", "f = t.f"));
        highest = std::max(highest, hud.mLua.getGlobalFloat("f"));
    }
    EXPECT_GT(highest, 5.0f);  // the bounce overshoots before it settles
    EXPECT_FLOAT_EQ(hud.mLua.getGlobalFloat("f"), 5.0f);
    EXPECT_TRUE(hud.mTableTweens.isEmpty());
    // 31 ticks make about 1.55 seconds: past the one second of g, short of the jump's two.
    for (int i = 0; i < 20; i++)
        hud.tick(0.05f, input);
    EXPECT_FLOAT_EQ(hud.mLua.getGlobalFloat("g"), 10.0f);
    EXPECT_EQ(hud.mTweens.count(), 1);  // the jump keeps its entry for its two seconds
    EXPECT_EQ(hud.mLua.getGlobalFloat("jump"), 8.0f);
    for (int i = 0; i < 20; i++)
        hud.tick(0.05f, input);
    EXPECT_TRUE(hud.mTweens.isEmpty());
}

}  // namespace
