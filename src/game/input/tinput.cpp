#include "game/input/tinput.h"

#include <cstring>

#include "tlib/base/tthread.h"

TInput::TInput()
{
    std::memset(m_keyDown, 0, sizeof(m_keyDown));
    std::memset(m_keyPressed, 0, sizeof(m_keyPressed));
    std::memset(m_keyReleased, 0, sizeof(m_keyReleased));
    std::memset(m_buttonDown, 0, sizeof(m_buttonDown));
    std::memset(m_buttonPressed, 0, sizeof(m_buttonPressed));
    std::memset(m_buttonReleased, 0, sizeof(m_buttonReleased));
}

TInput::TInput(const TInput& other) : TInput() { *this = other; }

TInput& TInput::operator=(const TInput& other)
{
    if (this == &other)
        return *this;
    m_mouseX = other.m_mouseX;
    m_mouseY = other.m_mouseY;
    m_mouseDx = other.m_mouseDx;
    m_mouseDy = other.m_mouseDy;
    m_wheel = other.m_wheel;
    std::memcpy(m_keyDown, other.m_keyDown, sizeof(m_keyDown));
    std::memcpy(m_keyPressed, other.m_keyPressed, sizeof(m_keyPressed));
    std::memcpy(m_keyReleased, other.m_keyReleased, sizeof(m_keyReleased));
    std::memcpy(m_buttonDown, other.m_buttonDown, sizeof(m_buttonDown));
    std::memcpy(m_buttonPressed, other.m_buttonPressed, sizeof(m_buttonPressed));
    std::memcpy(m_buttonReleased, other.m_buttonReleased, sizeof(m_buttonReleased));
    m_events = other.m_events;
    m_text = other.m_text;
    m_lastDevice = other.m_lastDevice;
    m_deviceUsed = other.m_deviceUsed;
    m_repeatKey = other.m_repeatKey;
    m_repeatChar = other.m_repeatChar;
    m_repeatDue = other.m_repeatDue;
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Fed by the window layer

int TInput::foldKey(int code)
{
    // Bindings name letters in lower case; a producer that sends upper case still matches.
    if (code >= 'A' && code <= 'Z')
        return code - 'A' + 'a';
    return code;
}

void TInput::setKey(int code, bool down)
{
    if (down) {
        m_keyDown[code] = true;
        m_keyPressed[code] = true;
    } else {
        m_keyDown[code] = false;
        m_keyReleased[code] = true;
    }
}

void TInput::pushEvent(int32_t kind, int32_t a, int32_t b)
{
    m_events.push(Event{kind, {a, b}});
}

void TInput::markDevice(int device)
{
    m_lastDevice = device;
    m_deviceUsed = true;
}

void TInput::onKeyDown(int code)
{
    code = foldKey(code);
    if (code < 0 || code >= kKeyAny)
        return;
    pushEvent(kEventKeyDown, code);
    setKey(code, true);
    if (code == kKeyShift || code == kKeyRightShift)
        setKey(kKeyEitherShift, true);
    markDevice(kDeviceMouseKeyboard);
    if (code != m_repeatKey) {
        m_repeatKey = code;
        m_repeatChar = 0;
        m_repeatDue = -1.0;
    }
}

void TInput::onKeyUp(int code)
{
    code = foldKey(code);
    if (code < 0 || code >= kKeyAny)
        return;
    pushEvent(kEventKeyUp, code);
    setKey(code, false);
    if (code == kKeyShift || code == kKeyRightShift) {
        // Either Shift stays down while the other one is still held.
        const int other = code == kKeyShift ? kKeyRightShift : kKeyShift;
        if (!m_keyDown[other])
            setKey(kKeyEitherShift, false);
    }
    if (code == m_repeatKey) {
        m_repeatKey = 0;
        m_repeatChar = 0;
        m_repeatDue = -1.0;
    }
}

void TInput::onChar(uint32_t character)
{
    pushEvent(kEventChar, int32_t(character));
    m_text.push(character);
    markDevice(kDeviceMouseKeyboard);
    if (m_repeatKey != 0)
        m_repeatChar = character;
}

void TInput::onButtonDown(int code)
{
    if (code < 0 || code >= kButtonCount)
        return;
    pushEvent(kEventButtonDown, code);
    m_buttonDown[code] = true;
    m_buttonPressed[code] = true;
    markDevice(code < kFirstGamepadButton ? kDeviceMouseKeyboard : kDeviceGamepad);
}

void TInput::onButtonUp(int code)
{
    if (code < 0 || code >= kButtonCount)
        return;
    pushEvent(kEventButtonUp, code);
    m_buttonDown[code] = false;
    m_buttonReleased[code] = true;
    if (code < kFirstGamepadButton)
        markDevice(kDeviceMouseKeyboard);
}

void TInput::onMousePosition(int x, int y)
{
    pushEvent(kEventMousePosition, x, y);
    m_mouseX = x;
    m_mouseY = y;
}

void TInput::onMouseMove(int dx, int dy)
{
    pushEvent(kEventMouseMove, dx, dy);
    m_mouseDx += dx;
    m_mouseDy += dy;
}

void TInput::onMouseWheel(int notches)
{
    pushEvent(kEventMouseWheel, notches);
    m_wheel += notches;
}

// ---------------------------------------------------------------------------------------------
// Frame control

void TInput::reset()
{
    std::memset(m_keyDown, 0, sizeof(m_keyDown));
    std::memset(m_buttonDown, 0, sizeof(m_buttonDown));
    clearFrameEdges();
    m_lastDevice = kDeviceNone;
    m_repeatKey = 0;
    m_repeatChar = 0;
    m_repeatDue = -1.0;
}

void TInput::clearFrameEdges()
{
    std::memset(m_keyPressed, 0, sizeof(m_keyPressed));
    std::memset(m_keyReleased, 0, sizeof(m_keyReleased));
    std::memset(m_buttonPressed, 0, sizeof(m_buttonPressed));
    std::memset(m_buttonReleased, 0, sizeof(m_buttonReleased));
    m_mouseDx = 0;
    m_mouseDy = 0;
    m_wheel = 0;
    m_text.clear();
    m_events.clear();
    m_deviceUsed = false;
}

void TInput::updateKeyRepeat()
{
    updateKeyRepeatAt(double(getPerformanceCounter()) / double(getPerformanceFrequency()));
}

void TInput::updateKeyRepeatAt(double now)
{
    if (m_repeatKey == 0 || !m_keyDown[m_repeatKey])
        return;
    if (m_repeatDue < 0.0) {
        m_repeatDue = now + kRepeatDelay;
        return;
    }
    if (now < m_repeatDue)
        return;
    // One repeat per update at most: a long frame must not flood the frame with presses.
    m_repeatDue = now + kRepeatInterval;
    pushEvent(kEventKeyDown, m_repeatKey);
    m_keyPressed[m_repeatKey] = true;
    if (m_repeatChar != 0) {
        pushEvent(kEventChar, int32_t(m_repeatChar));
        m_text.push(m_repeatChar);
    }
}

// ---------------------------------------------------------------------------------------------
// Queries

bool TInput::isKeyDown(int code) const
{
    code = foldKey(code);
    if (code == kKeyAny) {
        for (int i = 0; i < kKeyAny; i++)
            if (m_keyDown[i])
                return true;
        return false;
    }
    return code >= 0 && code < kKeyAny && m_keyDown[code];
}

bool TInput::wasKeyPressed(int code) const
{
    code = foldKey(code);
    if (code == kKeyAny) {
        for (int i = 0; i < kKeyAny; i++)
            if (m_keyPressed[i])
                return true;
        return false;
    }
    return code >= 0 && code < kKeyAny && m_keyPressed[code];
}

bool TInput::wasKeyReleased(int code) const
{
    code = foldKey(code);
    return code >= 0 && code < kKeyAny && m_keyReleased[code];
}

bool TInput::isButtonDown(int code) const
{
    return code >= 0 && code < kButtonCount && m_buttonDown[code];
}

bool TInput::wasButtonPressed(int code) const
{
    return code >= 0 && code < kButtonCount && m_buttonPressed[code];
}

bool TInput::wasButtonReleased(int code) const
{
    return code >= 0 && code < kButtonCount && m_buttonReleased[code];
}
