/*
 * Turns the platform layer's controller calls into GamepadDevice objects. The provider compares
 * the attached ids with those of its previous search and makes a device for each new one. A device
 * then copies its controller's state on update and passes motor strengths on in sendOutput, with a
 * duration that its own RumblePacing derives from the time between outputs.
 */
#include "app/gamepad_devices.h"

#include "os/video/os_gamepad.h"
#include "platform/services/input_backend.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tthread.h"

uint32_t RumblePacing::frameDurationMs()
{
    const uint64_t now = nowMs();
    // The first frame has no interval to go by: the shortest rumble, as before.
    uint64_t duration = kMinMs;
    // A frame of 50 ms gives 150 ms; one of 16 ms gives 48, raised to 100; one of 500 ms gives
    // 1500, cut to 1000. A clock that did not advance leaves the minimum, and the test keeps the
    // unsigned subtraction from wrapping.
    if (mHadFrame && now > mLastFrameMs)
        duration = (now - mLastFrameMs) * kIntervalsCovered;
    mLastFrameMs = now;
    mHadFrame = true;
    if (duration < kMinMs)
        return kMinMs;
    return duration > kMaxMs ? kMaxMs : uint32_t(duration);
}

uint64_t RumblePacing::nowMs() const
{
    if (mClockMs)
        return mClockMs();
    const uint64_t perMs = getPerformanceFrequency() / 1000;
    return perMs > 0 ? getPerformanceCounter() / perMs : 0;
}

namespace {

class OsGamepadDevice : public GamepadDevice {
public:
    // Buttons already held on attachment are copied as previous too, so they do not look newly
    // pressed.
    explicit OsGamepadDevice(int32_t id) : mId(id) { update(); previousButtons = buttons; }

    uint8_t kind() const override { return mKind; }

    void update() override
    {
        previousButtons = buttons;
        // The system's controller state is refreshed once per read; it costs little.
        osGamepadsUpdate();
        OsGamepadState s;
        connected = osGamepadRead(mId, &s);
        if (!connected) {
            buttons = 0;
            leftX = leftY = rightX = rightY = leftTrigger = rightTrigger = 0.0f;
            return;
        }
        buttons = s.buttons;
        leftX = s.leftX;
        leftY = s.leftY;
        rightX = s.rightX;
        rightY = s.rightY;
        leftTrigger = s.leftTrigger;
        rightTrigger = s.rightTrigger;
        mKind = s.kind;
        mHasRumble = s.hasRumble;
        mHasTriggerRumble = s.hasTriggerRumble;
    }

    void sendOutput(const HapticFrame& frame, const TColor&) override
    {
        // Asked for on silent frames too, so that the interval spans one output and not the whole
        // silence.
        const uint32_t rumbleMs = mPacing.frameDurationMs();
        // Only what the device has: many pads have no trigger motors.
        if (mHasRumble && (frame.leftMotor != 0.0f || frame.rightMotor != 0.0f || mRumbling)) {
            osGamepadRumble(mId, frame.leftMotor, frame.rightMotor, rumbleMs);
            // Still true on the first silent frame, which therefore sends zeros once; later silent
            // frames send nothing.
            mRumbling = frame.leftMotor != 0.0f || frame.rightMotor != 0.0f;
        }
        if (mHasTriggerRumble && (frame.leftTrigger != 0.0f || frame.rightTrigger != 0.0f || mTriggerRumbling)) {
            osGamepadRumbleTriggers(mId, frame.leftTrigger, frame.rightTrigger, rumbleMs);
            mTriggerRumbling = frame.leftTrigger != 0.0f || frame.rightTrigger != 0.0f;
        }
    }

private:
    int32_t mId;
    uint8_t mKind = GAMEPAD_GENERIC;
    bool mHasRumble = false, mHasTriggerRumble = false;
    bool mRumbling = false, mTriggerRumbling = false;
    RumblePacing mPacing;
};

}  // namespace

OsGamepadProvider::OsGamepadProvider() : mStarted(osGamepadsStart())
{
    if (!mStarted)
        TLog::print(LOG_WARNING, "Gamepads: the controller subsystem did not start; no pads are read");
}

OsGamepadProvider::~OsGamepadProvider()
{
    if (mStarted)
        osGamepadsStop();
}

void OsGamepadProvider::findNew(TArray<GamepadDevice*>& fresh)
{
    if (!mStarted)
        return;
    int32_t ids[16];
    const int n = osGamepadList(ids, 16);
    TArray<int32_t> attached;
    for (int i = 0; i < n && i < 16; i++) {
        attached.push(ids[i]);
        if (!mKnown.contains(ids[i])) {
            fresh.push(new OsGamepadDevice(ids[i]));
            TLog::printf(LOG_INFO, "Gamepad %d attached", ids[i]);
        }
    }
    // Replaced, not added to: an id missing from one search counts as new when it returns.
    mKnown = attached;
}
