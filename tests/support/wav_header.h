// The 44-byte header of a 16-bit PCM WAV file, for the tests that hand the game a recording
// (a haptic effect's keypoints, a mod's files).
#pragma once

#include <cstdint>
#include <string>

// The header of `dataBytes` of 16-bit samples of `channels` at `rate`; the samples follow it.
inline std::string wavHeader(uint16_t channels, uint32_t rate, uint32_t dataBytes)
{
    std::string out;
    auto u32 = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    out += "RIFF";
    u32(36 + dataBytes);
    out += "WAVEfmt ";
    u32(16), u16(1), u16(channels), u32(rate), u32(rate * channels * 2), u16(uint16_t(channels * 2)), u16(16);
    out += "data";
    u32(dataBytes);
    return out;
}
