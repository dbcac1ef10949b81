// Every registered native, of every list, called with what a broken or hostile script passes:
// nothing, nils, NaN, infinities and numbers past every integer range, 1 MB strings, empty and
// poisoned tables, functions and coroutines. Each call must end as a script error or a result,
// never a crash, an overflow or a corrupted host (the sanitizer build runs it too). The calls
// run inside draw, where the UI list is live, against a scene with a tagged body and two shapes.
#include <gtest/gtest.h>

#include <string>

#include "../../world/entity/entity_world.h"
#include "tlib/script/tscript_registration.h"
#include "ui_test_support.h"
#include "world/entity/script.h"

namespace {

// Argument sets, each packed with its length so that trailing nils count.
const char* kHostileScript = R"(
local big = string.rep('x', 2^20)
local nan, inf = 0/0, 1/0
local poisoned = setmetatable({}, {__index = function() error('poisoned read') end})
local function pack(...) return {n = select('#', ...), ...} end
local sets = {
  pack(),
  pack(nil, nil, nil, nil, nil, nil, nil, nil),
  pack(nan, nan, nan, nan, nan, nan, nan, nan, nan, nan),
  pack(inf, -inf, 2^31, -2^31, 2^53, -2^63, 1e308, -1e308, 2^32 + 1, -1),
  pack(1, 2^31, 2^31, true, true, 2^31, 2^31, 2^31),
  pack(-1, -2^31, -1, -1, -1, -1, -1, -1),
  pack(big, big, big, big),
  pack(big, nan, inf, big, -inf, big),
  pack({}, {}, {}, {}, {}, {}),
  pack({nan, inf, -inf, 2^40}, {pos = {inf, nan, 2^31}, rot = {nan, 0, 0, 0}}, {nan, nan, nan}, 2^31, nan),
  pack(poisoned, poisoned, poisoned, poisoned),
  pack(true, false, print, coroutine.create(function() end), function() end),
  pack('a', 1, {}, true, nan, big, -inf, 'MOD/../../../../etc/passwd'),
  pack('', '', '', '', '', '', '', ''),
  pack('MOD/../../../../etc/passwd', 'LEVEL/../../x.vox', '../../../etc/passwd'),
}
calls, failures = 0, 0
function hammer()
  for _, name in ipairs(NAMES) do
    local f = _G[name]
    if type(f) ~= 'function' then
      missing = (missing or '') .. name .. ' '
    else
      for _, args in ipairs(sets) do
        -- UiPush and UiPop are natives under test too: the frame's own push and pop must
        -- not stop the run when a call under test popped once too often.
        pcall(UiPush)
        local ok = pcall(f, unpack(args, 1, args.n))
        pcall(UiPop)
        calls = calls + 1
        if not ok then failures = failures + 1 end
      end
      counted = (counted or '') .. name .. ' ' 
    end
  end
end
function draw()
  if not hammered then
    hammered = true
    hammer()
  end
end
)";

class NativesBadInputTest : public EntityWorld {
protected:
    NativesBadInputTest() : renderer(std::make_unique<RecordingRenderer>()), ui(renderer.get())
    {
        installScriptEntityFactory();
        Body* body = makeBody(true);
        addShape(body, makeGrid(3, 3, 3, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        addShape(body, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }));
        body->updateMass();
        body->setTag("target", "1");
    }
    ~NativesBadInputTest() override { setScriptHostFactory(nullptr); }

    std::unique_ptr<RecordingRenderer> renderer;
    UiHosts ui;
};

TEST_F(NativesBadInputTest, EveryNativeSurvivesHostileArguments)
{
    std::string names = "NAMES = {";
    int32_t natives = 0;
    for (int list = 0; list < SCRIPT_LIST_COUNT; list++)
        for (const ScriptFunctionRegistration* n = scriptFunctionList(ScriptFunctionList(list)); n; n = n->next) {
            names += std::string("'") + n->name + "', ";
            natives++;
        }
    names += "}\n";
    ASSERT_GT(natives, 200);

    Hud* host = ui.load(names + kHostileScript);
    ASSERT_NE(host, nullptr);
    ui.frame({host});
    ui.frame({host});  // the frame after: navigation and layers settle what the calls left

    EXPECT_TRUE(host->mLua.getGlobalBool("hammered")) << host->mLua.getLastError().c_str();
    EXPECT_EQ(std::string(host->mLua.getGlobalString("missing").c_str()), "");
    EXPECT_EQ(host->mLua.getGlobalInt("calls"), natives * 15) << host->mLua.getGlobalString("counted").c_str();
    // The host is still whole: its natives answer and its heap gave back the big strings.
    ASSERT_TRUE(host->mLua.runString("after = VecStr(VecAdd(Vec(1, 2, 3), Vec(1, 1, 1)))"));
    EXPECT_EQ(std::string(host->mLua.getGlobalString("after").c_str()), "(2.0, 3.0, 4.0)");
}

}  // namespace
