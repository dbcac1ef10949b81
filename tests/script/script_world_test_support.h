// The world natives' tests share this: the entity test world (a scene with a palette of known
// materials), a world body, and one script host whose code runs in steps, read back through
// globals.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "../support/scratch_folder.h"
#include "../support/test_data.h"
#include "tlib/base/tfilestream.h"
#include "../world/entity/entity_world.h"
#include "script/scriptcore.h"
#include "world/vox/voxcache.h"

// For its lifetime every script loaded belongs to the local mod "local-test" (a player's own
// mod: kept from the internal-only natives); the hooks before it come back afterwards.
class LocalModScripts {
public:
    LocalModScripts() : mSaved(scriptHostHooks())
    {
        ScriptHostHooks hooks = mSaved;
        hooks.findModByPath = [](const TString&, ScriptMod& mod) {
            mod.id = "local-test";
            mod.sourceKind = 3;
            return true;
        };
        setScriptHostHooks(hooks);
    }
    ~LocalModScripts() { setScriptHostHooks(mSaved); }
    LocalModScripts(const LocalModScripts&) = delete;
    LocalModScripts& operator=(const LocalModScripts&) = delete;

private:
    ScriptHostHooks mSaved;
};

class ScriptWorldFixture : public EntityWorld {
protected:
    ScriptWorldFixture()
    {
        createVoxCache();
        scene.worldBody = makeBody(false);
        const std::string path = folder / "world.lua";
        ScratchFolder::writeFile(path, "function join(t) local s = '' for i, h in ipairs(t) do s = s .. (i > 1 and ',' or '') .. tostring(h) end return s end\n");
        EXPECT_TRUE(host.load(path.c_str()));
    }

    ~ScriptWorldFixture() override
    {
        host.unload();
        scene.reset();
        destroyVoxCache();
    }

    // Copies a file of the game's data folder ("vox/vehicles/car_body.vox") beside the level.
    void copyData(const std::string& from, const std::string& to)
    {
        TFileInputStream in((sourceFolder() + "/data/" + from).c_str());
        ASSERT_TRUE(in.isOpen()) << from;
        std::string bytes(size_t(in.getSize()), '\0');
        ASSERT_TRUE(in.readBytes(bytes.data(), bytes.size()));
        ScratchFolder::writeFile(folder / to, bytes);
    }

    // Runs the code and gives the global "out" as text ("" when the code failed, with the
    // script's error reported).
    std::string run(const std::string& code)
    {
        if (!host.mLua.runSource("step.lua", code.c_str())) {
            ADD_FAILURE() << code << ": " << host.mLua.getLastError().c_str();
            return std::string();
        }
        return host.mLua.getGlobalString("out").c_str();
    }
    static std::string h(const Entity* e) { return std::to_string(e->handle); }

    ScratchFolder folder;
    ScriptCore host;
};
