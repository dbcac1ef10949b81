// Fixtures of the script UI's tests: a game link whose answers the test sets and whose requests
// it records, a renderer context that keeps the constant block of every draw, and a host
// fixture that loads test scripts with a UI context and runs their frames the way the game does
// (tick with the input, frame start, draw, navigation update).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../support/log_capture.h"
#include "../../support/recording_renderer.h"
#include "../../support/scratch_folder.h"
#include "game/input/gameinput.h"
#include "script/scriptcore.h"
#include "script/ui/script_ui.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_navigation.h"
#include "script/ui/ui_pipelines.h"
#include "tlib/base/tcamera.h"
#include "tlib/gfx/text/tfont_registry.h"

class TestUiLink : public UiGameLink {
public:
    int32_t frameNumber() const override { return frame; }
    int32_t outputWidth() const override { return width; }
    int32_t outputHeight() const override { return height; }
    bool usesGamepadPointer() const override { return gamepadPointer; }
    bool focusNavigationActive() const override { return gamepadPointer || keyNavigation; }
    bool cursorShown() const override { return cursor; }
    const UiPipelines* pipelines() const override { return set; }
    FontRegistry* fonts() const override { return registry; }
    void setCursorState(int32_t state) override { cursorStates.push_back(state); }
    void makeInteractive(ScriptCore* script) override { interactive = script; }
    void reloadPadBindings() override { reloads++; }
    void startLevel(const TString& id, const TString& file, const TString& layers, bool instant) override
    {
        requests.push_back("level " + std::string(id.c_str()) + " " + file.c_str() + " [" + layers.c_str() + "]" +
                           (instant ? " instant" : ""));
    }
    void requestMenu(const TString&) override { requests.push_back("menu"); }
    void requestQuit() override { requests.push_back("quit"); }
    void startUi(const TString& path) override { requests.push_back("ui " + std::string(path.c_str())); }
    int32_t gameState() const override { return state; }
    void restartLevel() override { requests.push_back("restart"); }
    TString currentLevelModId() const override { return levelMod; }
    bool runCommand(const TString& key, const TString*, int32_t, bool&) override
    {
        requests.push_back("command " + std::string(key.c_str()));
        return true;
    }

    int32_t frame = 1;
    int32_t state = 0;
    TString levelMod;  // the mod of the level being played
    int32_t width = 1920;
    int32_t height = 1080;
    bool gamepadPointer = false;
    bool keyNavigation = false;
    bool cursor = true;
    const UiPipelines* set = nullptr;
    FontRegistry* registry = nullptr;
    std::vector<int32_t> cursorStates;
    ScriptCore* interactive = nullptr;
    int reloads = 0;
    std::vector<std::string> requests;
};

// A recording context that keeps, per draw, the pipeline and the constant block bound then.
class ConstantsRenderer : public RecordingRenderer {
public:
    struct Draw {
        std::string pipeline;  // shader and options
        uint8_t constants[2][128];
        uint32_t indexCount;
        int scissor[4];        // x0, y0, x1, y1; all -1 without one
    };

    bool setGfxPipeline(TGfxPipeline* pipeline) override
    {
        current = pipeline ? std::string(pipeline->desc.shaderName.c_str()) + " " + pipeline->desc.options.c_str() : "";
        return RecordingRenderer::setGfxPipeline(pipeline);
    }
    bool setGfxConstants(uint32_t param, TBuffer* buffer, uint32_t offset) override
    {
        if (param < 2 && buffer)
            bound[param] = static_cast<uint8_t*>(buffer->mapped) + offset;
        return RecordingRenderer::setGfxConstants(param, buffer, offset);
    }
    void setScissor(int x0, int y0, int x1, int y1) override
    {
        scissor[0] = x0, scissor[1] = y0, scissor[2] = x1, scissor[3] = y1;
        RecordingRenderer::setScissor(x0, y0, x1, y1);
    }
    void resetScissor() override
    {
        scissor[0] = scissor[1] = scissor[2] = scissor[3] = -1;
        RecordingRenderer::resetScissor();
    }
    void draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex) override
    {
        keep(vertexCount);
        RecordingRenderer::draw(vertexCount, instanceCount, firstVertex);
    }
    void drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex) override
    {
        keep(indexCount);
        RecordingRenderer::drawIndexed(indexCount, instanceCount, firstIndex);
    }

    // The block of a draw as a struct of the shader's layout.
    template <typename T>
    T constantsOf(const Draw& d, int param) const
    {
        T t;
        memcpy(&t, d.constants[param], sizeof t);
        return t;
    }

    std::vector<Draw> draws;
    std::string current;
    int scissor[4] = {-1, -1, -1, -1};

private:
    void keep(uint32_t count)
    {
        Draw d;
        d.pipeline = current;
        for (int p = 0; p < 2; p++) {
            if (bound[p])
                memcpy(d.constants[p], bound[p], sizeof d.constants[p]);
            else
                memset(d.constants[p], 0, sizeof d.constants[p]);
        }
        d.indexCount = count;
        memcpy(d.scissor, scissor, sizeof scissor);
        draws.push_back(d);
    }

    uint8_t* bound[2] = {nullptr, nullptr};
};

// The process-wide UI state back to the start: input layers and focus navigation.
inline void resetUiProcessState()
{
    ScriptUi::topLayer = ScriptUi::previousTopLayer = ScriptUi::layerFrame = 0;
    ScriptUiNavigation& nav = ScriptUiNavigation::instance();
    nav.components.clear();
    nav.componentCounter = 0;
    nav.componentTables.clear();
    nav.focusedId = TString();
    nav.forcedFocusId = TString();
    nav.skipUpdate = false;
    nav.registrationClosed = false;
    nav.groupCounter = 0;
    nav.reset();
}

// Hosts of test scripts with UI contexts on a context of the test's choice, drawn at a target
// size with a camera whose canvas units are pixels times `scale`.
class UiHosts {
public:
    explicit UiHosts(TRendererContext* context) : ctx(context), pipelines(*context)
    {
        resetUiProcessState();
        link.set = &pipelines.get();
        link.registry = &fonts;
        setUiGameLink(&link);
        static TRendererContext* gContext = nullptr;
        gContext = ctx;
        ScriptHostHooks hooks;
        hooks.createUi = [](ScriptCore& host) -> ScriptUiLayer* { return new ScriptUi(host, *gContext); };
        hooks.frameTime = [] { return 1.0f / 60.0f; };
        setScriptHostHooks(hooks);
    }
    ~UiHosts()
    {
        hosts.clear();
        setScriptHostHooks(ScriptHostHooks());
        setUiGameLink(nullptr);
        resetUiProcessState();
    }

    // A host of a script written into the scratch folder; null when it did not load.
    Hud* load(const std::string& source)
    {
        const std::string path = folder / ("script" + std::to_string(hosts.size()) + ".lua");
        ScratchFolder::writeFile(path, source);
        hosts.push_back(std::make_unique<Hud>());
        Hud* host = hosts.back().get();
        return host->load(path.c_str()) ? host : nullptr;
    }

    ScriptUi& ui(Hud& host) { return *static_cast<ScriptUi*>(host.ui()); }

    // The camera of a target of w x h pixels, canvas units × scale = pixels.
    TCamera camera(int w, int h, float scale = 1.0f) const
    {
        TCamera c;
        c.setOrthographic(w, h, -1.0f, 1.0f);
        TMat4 view;
        view[0] = view[5] = view[10] = scale;
        c.setViewMatrix(view);
        return c;
    }

    // One UI frame of a host with the current input (no navigation update).
    void draw(Hud& host, int w = 1920, int h = 1080, float scale = 1.0f)
    {
        host.tick(1.0f / 60.0f, input);
        host.draw(target, nullptr, w, h, camera(w, h, scale));
    }
    // The end of a game frame: navigation links and moves, the frame number advances, the
    // input's edges clear.
    void endFrame()
    {
        ScriptUiNavigation::instance().update(input);
        link.frame++;
        input.clearFrameEdges();
        for (GameInput::ActionState& a : input.actions)
            a.pressed = a.released = false;
    }
    // Every host drawn, then the frame's end.
    void frame(std::initializer_list<Hud*> drawn, int w = 1920, int h = 1080)
    {
        for (Hud* host : drawn)
            draw(*host, w, h);
        endFrame();
    }

    void pointer(int x, int y)
    {
        input.mouseX = x;
        input.mouseY = y;
    }
    void press(int action) { input.actions[action].pressed = input.actions[action].down = true; }
    void release(int action)
    {
        input.actions[action].released = true;
        input.actions[action].down = false;
    }

    TRendererContext* ctx;
    UiPipelineSet pipelines;
    FontRegistry fonts;
    TestUiLink link;
    GameInput input;
    TFbo* target = nullptr;
    ScratchFolder folder;
    std::vector<std::unique_ptr<Hud>> hosts;
};
