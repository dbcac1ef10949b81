// SpawnMaking: what the spawns of one content have learned of the cost of its making. Once all
// its content names is read and built, a spawn's content is made at one go in one ask - nothing
// half made ever stands in the world between frames - its walk metered by what is left of the
// ask's share. A making that share cuts short is thrown away whole (each of its entities having
// taken a handle of the scene for good), and one larger than any share was cut at every ask and
// never made. So a cut tells what the making costs, and later asks make it only when they have
// that much left:
//   Now          make it (nothing known against it, or the share left holds it);
//   Wait         not in this ask: a frame of its spawner holds it, and a later one may have more
//                of its share left than this ask (a spawn asked for late in a busy frame);
//   PastTheShare make it at one go past the share (TShareLifted), within kPastTheShareNs: it is
//                more than a whole share, or it waited kWaits asks. Its frame spends the making
//                once; a making past kPastTheShareNs is stopped with the meter's one WARNING
//                naming the content, nothing of it made, and its file refused from then on.
// What follows the walk (the shapes' caches, textures and boxes, the masses, the joints) reads no
// clock as it runs and is not in the estimate: 1.5 ms for a prefab of 200 one-model bodies, 40
// lights and 40 joints, whose walk took 1.9 ms, on an idle core.
//
//   SpawnMaking& making = preparation.making();      // kept with the spawn between its asks
//   switch (making.whenToMake(TCostAccount::workNsLeftAsSeen())) ...
//   if (TCostAccount::workCutShort()) making.noteCut(shareLeft, made, counted);
#pragma once

#include <algorithm>
#include <cstdint>

class SpawnMaking {
public:
    enum class When { Now, Wait, PastTheShare };
    // Asks a making that a share is known to hold waits for one with room enough before it is
    // made past the share: a script whose spawns come late in each of its frames still gets it.
    static constexpr int32_t kWaits = 3;
    // What a making past the share may spend in its one frame. A frame allows a spawner 500
    // entities, whose making took 3.5 ms on an idle core (a prefab of 200 one-model bodies, 40
    // lights and 40 joints), some 10 ms on a busy one: a making some 25 times that is no ordinary
    // prefab, and no prefab holds a frame longer.
    static constexpr int64_t kPastTheShareNs = 250'000'000;

    // The whole share of a frame of the spawner (0: not known; the most any ask had left then).
    void setWholeShareNs(int64_t ns) { mWholeShareNs = ns; }

    When whenToMake(int64_t shareLeftNs)
    {
        mWidestShareNs = std::max(mWidestShareNs, shareLeftNs);
        if (mMakingNs == 0 || mMakingNs <= shareLeftNs)
            return When::Now;
        const int64_t whole = mWholeShareNs > 0 ? mWholeShareNs : mWidestShareNs;
        if (mMakingNs <= whole && mWaits < kWaits) {
            mWaits++;
            return When::Wait;
        }
        return When::PastTheShare;
    }

    // The walk was cut short by the share, `shareLeftNs` having been left at its start, with
    // `made` of the `counted` entities of the content made (shapes are counted in neither).
    void noteCut(int64_t shareLeftNs, int64_t made, int64_t counted)
    {
        // It costs what it had for what it made, and the rest in the same measure; and more than
        // it had, whatever the measure says, so that an ask with no more left does not walk it
        // again.
        const int64_t had = std::clamp<int64_t>(shareLeftNs, 1, kMostNs);
        const int64_t walk = had * std::clamp<int64_t>(counted, 1, kMostEntities) / std::max<int64_t>(made, 1);
        mMakingNs = std::max({mMakingNs, walk, had + 1});
    }

    // The making's estimated cost (0: nothing known yet).
    int64_t estimateNs() const { return mMakingNs; }

private:
    static constexpr int64_t kMostNs = int64_t(1) << 40;  // some 18 minutes: no share is near it
    static constexpr int64_t kMostEntities = int64_t(1) << 20;
    int64_t mMakingNs = 0;
    int64_t mWidestShareNs = 0;  // the most any ask had left of its share for the making
    int64_t mWholeShareNs = 0;
    int32_t mWaits = 0;
};
