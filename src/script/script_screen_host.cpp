// The UI host of a screen entity: a Hud running the screen's script and the screen's own
// input. While the player uses the screen the game's input is copied into it and the mouse
// moves the screen's cursor over the picture; otherwise the script sees the input it last had,
// with its cursor where it was left.
#include "script/script_screen_host.h"

#include <algorithm>

#include "script/scriptcore.h"
#include "script/ui/script_ui.h"
#include "world/entity/screen.h"
#include "world/entity/shape.h"

namespace {

class ScreenHud : public ScreenUiHost {
public:
    explicit ScreenHud(Screen&) {}

    bool load(const TString& resolvedPath) override { return mHud.load(resolvedPath); }

    void tick(Screen& screen, float dt, const GameInput& input, bool playerScreen) override
    {
        // The script's UI answers UiGetScreen with this screen, and its sounds play where the
        // screen stands, fading out towards its range.
        if (ScriptUi* ui = scriptUi()) {
            ui->screen = screen.handle;
            ui->onScreen = true;
            ui->screenPosition = soundPosition(screen);
            ui->soundRange = kSoundRange;
        }
        if (screen.interactive && playerScreen) {
            const TVec2 cursor = this->cursor();
            mInput = input;
            float x = cursor.x, y = cursor.y;
            if (!screen.hasTag("nocursor")) {
                x = std::clamp(x + float(input.getMouseDx()), 0.0f, float(screen.resolution[0]));
                y = std::clamp(y + float(input.getMouseDy()), 0.0f, float(screen.resolution[1]));
            }
            placeCursor(x, y);
        }
        mHud.tick(dt, mInput);
    }

    void update(float dt) override { mHud.update(dt); }

    void draw(TFbo* target, int width, int height, const TCamera& camera) override
    {
        mHud.draw(target, nullptr, width, height, camera);
    }

    TVec2 cursor() const override { return mInput.getMousePos(); }

    void placeCursor(float x, float y) override
    {
        // The cursor is a mouse position of the screen's own input, so the script's UI finds
        // it where it finds the game's pointer.
        mInput.applyEvent(InputEvent{TInput::kEventMousePos, 0, int32_t(x), int32_t(y)});
    }

    void resetInput() override
    {
        const TVec2 cursor = this->cursor();
        mInput.reset();
        placeCursor(cursor.x, cursor.y);
    }

    bool hasUi() const override { return mHud.ui() != nullptr; }
    ScriptCore* core() { return &mHud; }

    // The game's sound manager plays every UI sound of the world's screens in one pool; the
    // screen switched off silences it (the scene's host does, with the switch sound).
    void stopUiSounds() override {}
    void setActive(bool active) override { mHud.mActive = active; }

private:
    static constexpr float kSoundRange = 15.0f;

    // The world position of the shape the screen sits on, else the screen's own.
    static TVec3 soundPosition(const Screen& screen)
    {
        if (const Shape* shape = screen.getParentShape())
            return shape->getWorldTransform().pos;
        return screen.getWorldTransform().pos;
    }

    ScriptUi* scriptUi() { return mHud.ui() ? static_cast<ScriptUi*>(mHud.ui()) : nullptr; }

    Hud mHud;
    GameInput mInput;
};

ScreenUiHost* createScreenHud(Screen& owner)
{
    return new ScreenHud(owner);
}

} // namespace

void installScreenUiFactory()
{
    setScreenUiFactory(createScreenHud);
}

ScriptCore* scriptCoreOfScreen(const Screen& screen)
{
    ScreenHud* host = dynamic_cast<ScreenHud*>(screen.ui());
    return host ? host->core() : nullptr;
}
