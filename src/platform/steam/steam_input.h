// CSteamInput: controller input through Steam Input. The game's named actions are bound in
// Steam's controller configuration under fixed names in three action sets (menu, player,
// driving); every update reads them from all connected controllers, and the controller used
// last answers every query. It gives glyph images of actions and buttons, rumble, DualSense
// trigger effects and the light bar, and the device names for telemetry. Steam Input starts
// on a thread of its own the first time the game input asks for it. The Steam platform object
// hands it out as its input back end while Steam runs. Main thread, apart from that start.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform_clock.h"
#include "platform/services/input_backend.h"
#include "platform/steam/steam_api.h"
#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tthread.h"

class CSteamInput : public TThread, public InputBackend {
public:
    static constexpr int32_t kActionCount = 45;

    struct ActionState {
        bool down = false;
        bool pressed = false;   // went down during the last read
        bool released = false;  // went up during the last read
        bool toggled = false;   // flips on each press (crouch only)
    };
    struct Controller {
        steam::InputHandle handle = 0;
        ActionState actions[kActionCount];
        float moveX = 0.0f, moveY = 0.0f;
        float cameraX = 0.0f, cameraY = 0.0f;
        float mouseX = 0.0f, mouseY = 0.0f;
        float throttle = 0.0f;
        float brake = 0.0f;
    };

    CSteamInput();
    ~CSteamInput() override;
    void run() override;

    // ---- InputBackend ------------------------------------------------------------------------
    void showBindingPanel() override;
    bool start(const InputSettings* settings) override;
    bool update(TInput* input, uint8_t actionSet, void* state, bool runCallbacks) override;
    void resetToggleState(uint8_t action, uint8_t pad) override;
    bool getToggleState(uint8_t action, uint8_t pad) override;
    float getValue(uint8_t action, uint8_t pad) override;
    bool hasController(uint8_t pad) override { return !mControllers.isEmpty(); }
    bool isActionSetSwitching(uint8_t pad) override { return mSwitchCountdown > 0; }
    bool isControllerReady(uint8_t pad) override;
    TString getButtonGlyph(uint8_t button) override;
    TString getActionGlyph(uint8_t action, uint8_t pad, uint8_t actionSet, GameInput* input) override;
    bool hasCompleteBindings(uint8_t actionSet, uint8_t pad) override;
    void setHaptics(uint8_t pad, const HapticFrame* frame, const TColor* light) override;
    void getDeviceNames(InputDeviceInfo* info) override;

    // For tests: the records, record 0 the controller used last; and waiting for the start.
    const TArray<Controller>& controllers() const { return mControllers; }
    bool isInputStarted() const { return mStarted.load(); }
    // Forgets that Steam Input was started in this process (tests start it again).
    static void resetProcessStart();

private:
    void readActionHandles();
    bool readController(Controller& c);
    steam::InputActionSetHandle setHandle(uint8_t actionSet) const;

    TArray<Controller> mControllers;
    steam::InputActionSetHandle mPlayerSet = 0, mDrivingSet = 0, mMenuSet = 0;
    THashMap<uint8_t, steam::InputDigitalActionHandle> mDigital;
    THashMap<int32_t, steam::InputAnalogActionHandle> mAnalog;
    int32_t mSwitchCountdown = 0;
    uint8_t mLastActionSet = 0;
    steam::TriggerEffectParam mTriggerEffectSent{};
    PlatformTimer mRescanTimer;
    std::atomic<bool> mRemapPending{false};
    std::atomic<bool> mStarted{false};
};
