// The path natives of a level script, with the searches advanced as a frame does it: the frame
// update queues one planning job per running search, the render starts them, and the wait
// after it lets the script read the result.
#include <gtest/gtest.h>

#include <string>

#include "../support/scratch_folder.h"
#include "../world/entity/entity_world.h"
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "tlib/base/tjobs.h"
#include "world/entity/script.h"

namespace {

class PathNativesTest : public EntityWorld {
protected:
    PathNativesTest()
    {
        TJobManager::create(2);
        installScriptEntityFactory();
        // A 6 m square floor, its top at y = 0.
        Body* ground = makeBody(false, TTransform(TVec3(-3.0f, -0.2f, -3.0f), TQuat()));
        addShape(ground, makeGrid(60, 2, 60, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }));
        const std::string path = folder / "walker.lua";
        ScratchFolder::writeFile(path, "");
        Script* script = new Script(nullptr);
        script->setRawPath(TString(path.c_str()));
        EXPECT_TRUE(script->loadScript());
        host = scriptCoreOf(*script);
    }
    ~PathNativesTest() override
    {
        scene.reset();
        setScriptHostFactory(nullptr);
        TJobManager::destroy();
    }
    std::string run(const std::string& code)
    {
        EXPECT_TRUE(host->mLua.runString(code.c_str())) << host->mLua.getLastError().c_str();
        return host->mLua.getGlobalString("out").c_str();
    }
    // One frame's planning: queued by the frame update, started before the render, waited for.
    int32_t planningFrame()
    {
        scene.queuePathPlanning();
        const int32_t jobs = scene.pathPlanningJobCount();
        scene.preRender();
        scene.waitPathPlanning();
        return jobs;
    }

    ScratchFolder folder;
    ScriptCore* host = nullptr;
};

} // namespace

TEST_F(PathNativesTest, AQueryRunsAsAFrameJobUntilTheScriptReadsItsPath)
{
    EXPECT_EQ(run("local p = GetPathPoint(1) out = GetPathState() .. GetPathLength() .. p[1] .. p[2] .. p[3]"),
              "idle0000");
    EXPECT_EQ(planningFrame(), 0) << "no search, no job";

    // A crate far off the way is left out of this search's obstacles.
    Body* crate = makeBody(true, TTransform(TVec3(20.0f, 0.0f, 0.0f), TQuat()));
    run("QueryRejectBody(" + std::to_string(crate->handle) + ") QueryPath({-2, 0, 0.1}, {2, 0, 0.1}, 100, 0)");
    EXPECT_EQ(run("out = GetPathState()"), "busy");
    EXPECT_EQ(host->mPathPlanner->query.filter.mRejectBodies.count(), 1);
    EXPECT_TRUE(host->mFilter.mRejectBodies.isEmpty()) << "the query took the filter and reset it";
    int32_t frames = 0;
    while (run("out = GetPathState()") == "busy" && frames < 50) {
        EXPECT_EQ(planningFrame(), 1) << "one job for the one running search";
        frames++;
    }
    EXPECT_GT(frames, 0);
    EXPECT_EQ(run("out = GetPathState()"), "done");
    EXPECT_EQ(planningFrame(), 0) << "a finished search gets no job";
    const float length = std::stof(run("out = tostring(GetPathLength())"));
    EXPECT_GT(length, 3.5f);
    EXPECT_LT(length, 4.5f);
    EXPECT_EQ(run("local p = GetPathPoint(-1) out = string.format('%.1f %.1f', p[1], p[3])"), "-1.9 0.1");
    EXPECT_EQ(run("local p = GetPathPoint(999) out = string.format('%.1f', p[1])"), "2.1");

    // A goal no cell reaches: the search fails at once and the last path stays readable; a
    // search cut short reports done with its partial path.
    run("QueryPath({-2, 0, 0.1}, {0, 20, 0})");
    planningFrame();
    EXPECT_EQ(run("out = GetPathState()"), "fail");
    EXPECT_EQ(std::stof(run("out = tostring(GetPathLength())")), length);
    run("QueryPath({-2.5, 0, -2.5}, {2.5, 0, 2.5}, 1000, 0, 'low') AbortPath() out = GetPathState()");
    EXPECT_EQ(run("out = GetPathState()"), "done");
    EXPECT_EQ(host->mPathPlanner->query.standardHeight, 0);
}
