// The acoustic probe's ray walk and the sound manager's per-frame room update (reverb,
// indoor ambience filter, vehicle cabin filter).
#include "audio/acoustic_probe.h"

#include <cmath>

#include "audio/soundmanager.h"
#include "audio/taudio.h"
#include "tlib/base/trandom.h"

namespace {

constexpr int32_t kMaxBounces = 10;
constexpr float kRayLength = 80.0f;
constexpr float kSmoothing = 0.03f;  // weight of the new value: a time constant of ~33 frames

// Indexed by material kind; the length must match the bound in acousticReflectivity.
const float kReflectivity[16] = {
    0.5f,  // none
    0.5f,  // glass
    0.3f,  // wood
    0.9f,  // masonry
    0.8f,  // plaster
    1.0f,  // metal
    1.0f,  // heavymetal
    1.0f,  // rock
    0.2f,  // dirt
    0.0f,  // foliage
    0.4f,  // plastic
    1.0f,  // hardmetal
    0.9f,  // hardmasonry
    1.0f,  // ice
    0.0f,  // unphysical
    0.0f,  // no kind
};

// A zero vector yields +z instead of a division by zero.
TVec3 normalizedOrZ(const TVec3& v)
{
    const float l = v.length();
    return l > 0.0f ? v * (1.0f / l) : TVec3(0.0f, 0.0f, 1.0f);
}

// One step per call, so the speed follows the frame rate. From 0 towards 1 it gives 0.03, then
// 0.0591.
void smooth(float& value, float target)
{
    value = value * (1.0f - kSmoothing) + target * kSmoothing;
}

}  // namespace

float acousticReflectivity(int32_t kind)
{
    return kind >= 0 && kind < 16 ? kReflectivity[kind] : 0.0f;
}

// The direction must have unit length, since hit distances are used as steps along it. The ray
// ends by escaping, by losing its energy or at the bounce limit; sums include the final hit.
AcousticRay walkAcousticRay(AcousticWorld& world, const TVec3& origin, const TVec3& direction)
{
    AcousticRay ray;
    TVec3 p = origin;
    TVec3 d = direction;
    float energy = 1.0f;
    for (;;) {
        float h = 0.0f;
        TVec3 n;
        int32_t kind = 0;
        if (!world.castAcousticRay(p, d, kRayLength, h, n, kind)) {
            ray.enclosure = 0.0f;
            break;
        }
        const float g = acousticReflectivity(kind);
        ray.hits++;
        ray.pathSum += h;
        ray.longest = std::fmax(ray.longest, h);
        ray.reflectivitySum += g;
        // Glass keeps 0.5 * 0.8 = 0.4 per hit and falls below 0.01 on the sixth; metal still has
        // about 0.11 after ten, so the bounce limit ends it. Foliage ends the ray at once, before
        // any echo is noted.
        energy *= g * 0.8f;
        if (energy < 0.01f) {
            ray.enclosure = 1.0f;
            break;
        }
        // Stops 0.1 short of the surface, so the next cast does not start inside it.
        p = p + d * (h - 0.1f);
        if (ray.echoDistance == 0.0f && (origin - p).dot(n) > 0.0f) {
            ray.echoDistance = ray.pathSum;
            ray.echoReflectivity = g;
        }
        // Mirrors the ray: (0.6, -0.8, 0) on a floor with normal (0, 1, 0) leaves as (0.6, 0.8,
        // 0). The scatter added next changes the length, hence the normalizing.
        d = d - n * (2.0f * d.dot(n));
        d = normalizedOrZ(d + randomDirection(0.2f));
        if (ray.hits >= kMaxBounces) {
            ray.enclosure = 1.0f;
            break;
        }
    }
    return ray;
}

// The room values are pairs, left then right: enclosure at 0, size at 2, reflectivity at 4, echo
// strength at 6, echo distance at 8 and echo reflectivity at 10.
void SoundManager::updateAcoustics()
{
    if (!game.world)
        return;
    const TVec3 right = TQuat::rotate(game.listenerRotation, TVec3(1.0f, 0.0f, 0.0f));
    for (int32_t s = 0; s < 2; s++) {
        const float sigma = s == 0 ? -1.0f : 1.0f;
        const TVec3 d = normalizedOrZ(right * sigma + TVec3(0.0f, 0.1f, 0.0f) + randomDirection(0.8f));
        const AcousticRay ray = walkAcousticRay(*game.world, game.listenerPosition, d);
        const float e = ray.echoDistance;
        if (e > 0.0f && e < 10.0f) {
            smooth(acoustics[8 + s], e);
            smooth(acoustics[10 + s], ray.echoReflectivity);
            smooth(acoustics[6 + s], 1.0f - e / 10.0f);
        } else {
            // Only the strength fades; distance and reflectivity keep their last values, so the
            // echo dies away without jumping.
            acoustics[6 + s] *= 1.0f - kSmoothing;
        }
        const float hits = float(ray.hits > 1 ? ray.hits : 1);
        // Hits at 4 and 8 give 0.3 * 6 + 0.7 * 8 = 7.4.
        smooth(acoustics[2 + s], 0.3f * ray.pathSum / hits + 0.7f * ray.longest);
        smooth(acoustics[s], ray.enclosure);
        smooth(acoustics[4 + s], ray.reflectivitySum / hits);
    }

    // The even output channels hear mostly the left side, the odd ones the right.
    const float reverbTarget = game.usingScreen ? 0.0f : 1.0f;
    for (int32_t own = 0; own < 2; own++) {
        const int32_t other = 1 - own;
        // Takes the first index of a pair: own 10 and other 4 give 7.9.
        auto w = [&](int32_t i) { return 0.65f * acoustics[i + own] + 0.35f * acoustics[i + other]; };
        TReverbConfig c;
        const float refl = w(4);
        c.decayTime = clampf(w(2) / 6.0f, 0.02f, 3.0f);
        // Late reverb is silent up to a blended enclosure of 0.5. Decay 1.5, enclosure 0.75 and
        // reflectivity 0.8 give 0.315 * 0.5 * 0.8 = 0.126.
        c.lateGain = (0.5f - 0.37f * clampf(c.decayTime / 3.0f, 0.0f, 1.0f)) * clampf(2.0f * w(0) - 1.0f, 0.0f, 1.0f) *
                     refl;
        c.damping = 0.4f - 0.35f * clampf((refl - 0.3f) / 0.6f, 0.0f, 1.0f);
        c.preDelay = 0.03f * c.decayTime + 0.001f;
        // Early echoes use their own side unblended, and squaring makes distant walls drop off
        // faster.
        c.earlyGain = acoustics[6 + own] * acoustics[6 + own] * 0.5f * acoustics[10 + own];
        c.earlyTime = acoustics[8 + own];
        c.earlyFilter = 0.6f - 0.5f * clampf((acoustics[10 + own] - 0.3f) / 0.6f, 0.0f, 1.0f);
        c.sampleRate = 44100;
        {
            // The mixer thread reads these settings while it renders.
            TAudioLock hold(mixer);
            for (int32_t ch = own; ch < TReverbEffect::kChannels; ch += 2)
                reverb->instances[ch].configure(c);
        }
        // Runs once per side, so the amount takes two steps per update.
        reverb->amount = moveToward(reverb->amount, reverbTarget, 0.01f);
    }

    // The more open side decides: enclosures 0.9 and 0.75 give a target of 0.5.
    indoorAmount = 0.1f * clampf(2.0f * std::fmin(acoustics[0], acoustics[1]) - 1.0f, 0.0f, 1.0f) + 0.9f * indoorAmount;
    ambienceFilter->amount = indoorAmount;

    const float room = std::fmax(acoustics[2], acoustics[3]);
    // Full strength up to a room size of 1, then fading to none at 2; 1.25 gives 0.75.
    cabinFilter->amount = game.inVehicleCabin && room < 2.0f ? clampf(2.0f - room, 0.0f, 1.0f) : 0.0f;
}
