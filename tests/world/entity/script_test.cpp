// The script entity's load: a path that resolves to no file (a "MOD" path while no mod, or the
// mod that lent it, is in force) is named in the log as the level wrote it, and nothing loads.
#include <gtest/gtest.h>

#include "../../support/log_capture.h"
#include "../../support/null_script_host.h"
#include "tlib/base/tresource.h"
#include "world/entity/script.h"

namespace {

int gLoads = 0;

struct WatchingHost : NullScriptHost {
    bool load(const TString&) override
    {
        gLoads++;
        return true;
    }
};

TEST(ScriptEntity, APathThatResolvesToNothingIsNamedAsWritten)
{
    ResourceManager::get().setModFolder(TString());
    gLoads = 0;
    const ScriptHostFactory old = scriptHostFactory();
    setScriptHostFactory([](Script&) -> ScriptEntityHost* { return new WatchingHost; });
    {
        Script script(nullptr);
        script.setPath("MOD/script/radio.lua");
        LogCapture log;
        EXPECT_FALSE(script.loadScript());
        EXPECT_TRUE(log.contains("Script not found: MOD/script/radio.lua")) << "the script is named";
        EXPECT_EQ(gLoads, 0);
    }
    setScriptHostFactory(old);
}

} // namespace
