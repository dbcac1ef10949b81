// Destruction: the scene's hole-making service. Every hole in the world, whoever asks for it
// (contact breaking, bullets, explosions, the shotgun, fire, tools and scripts), goes through
// makeHoles, which cuts a list of holes in one pass into every breakable voxel shape they
// reach: the carved-out voxels become debris bodies, damaged grids split into piece shapes on
// their body, and groups of shapes that no longer touch the rest of their body move onto new
// dynamic bodies.
//
// The scene creates one in its constructor and deletes it with itself. Main thread only: the
// heavy stages fan out to the job system above fixed voxel counts and are waited for before the
// call returns, and the per-thread splitter scratch that threads outside the pool share must
// never see the loading thread.
//
//   Destruction* d = scene.destruction();
//   int32_t before = scene.brokenVoxels;
//   TArray<Body*> debris;
//   d->makeHole(nullptr, centre, 1.0f, 0.6f, 0.0f, true, &debris);   // any body, with sound
//   int32_t removed = scene.brokenVoxels - before;
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "world/destruction/holerequest.h"
#include "world/physics/geometry.h"

class Body;
class CarveDistanceTable;
class Scene;
class Shape;
struct DestructionScratch;
struct ShapeDamage;

class Destruction {
public:
    // Job thresholds (voxels) below which a stage runs on the calling thread. A job costs tens
    // of microseconds to hand over and wait for, more on a busy machine, and these stages
    // touch a voxel in a few nanoseconds: below about a quarter of a million voxels the
    // calling thread alone is faster than all of them together.
    static constexpr int64_t kCarveJobVoxels = 262144;      // carve boxes of one hole
    static constexpr int64_t kIsolatedJobVoxels = 262144;   // changed boxes
    static constexpr int64_t kDebrisCacheJobVoxels = 262144; // debris piece grids (or 64 grids)
    static constexpr int32_t kDebrisCacheJobGrids = 64;
    static constexpr int64_t kRefreshJobVoxels = 262144;    // damaged grids
    static constexpr int64_t kSplitJobVoxels = 262144;      // damaged grids, two candidates or more
    static constexpr int64_t kTrimJobVoxels = 262144;       // debris piece grids
    static constexpr int64_t kPieceCacheJobVoxels = 262144; // split piece grids
    static constexpr int32_t kDebrisMassJobBodies = 64;
    static constexpr int64_t kDetachMassJobVoxels = 262144;
    // Removed voxels up to which a shape plays the small break sound, and the medium one.
    static constexpr int32_t kSmallBreak = 150;
    static constexpr int32_t kMediumBreak = 500;

    // How the stages choose between the calling thread and jobs: by their thresholds, always on
    // the calling thread, or always as jobs whatever the size (the tests compare both forms).
    enum class FanOut { Auto, Serial, Jobs };
    static FanOut fanOut;
    // True when a stage whose input is at or above its threshold (`large`) runs as jobs.
    static bool useJobs(bool large)
    {
        return fanOut == FanOut::Jobs || (fanOut == FanOut::Auto && large);
    }

    explicit Destruction(Scene* scene);
    ~Destruction();
    Destruction(const Destruction&) = delete;
    Destruction& operator=(const Destruction&) = delete;

    // One hole: a list of one request handed to makeHoles.
    void makeHole(Body* onlyBody, const TVec3& centre, float softRadius, float mediumRadius, float hardRadius,
                  bool playSound, TArray<Body*>* newBodies);
    // Cuts every hole, in list order, into every breakable shape in reach: only the shapes of
    // onlyBody when it is given. With playSound each damaged shape plays its break sound;
    // newBodies (when given) receives the debris bodies made. Holes with a non-finite centre or
    // radius are refused with a WARNING; the others go ahead. Refused with an ERROR on any
    // thread but the one that made the service.
    void makeHoles(Body* onlyBody, const TArray<HoleRequest>& holes, bool playSound, TArray<Body*>* newBodies);

    // A new root body (flag "made by destruction") at the model's place, moving as it moves,
    // dynamic when the model is; tags copied when the model inherits tags. Mass comes later.
    Body* newBodyLike(const Body* model);

    // The break-sound size for a count of removed voxels: 0 small, 1 medium, 2 large.
    static int32_t breakSoundSize(int32_t removedCount);

    Scene* scene() const { return m_scene; }
    CarveDistanceTable* carveTable() const { return m_carveTable; }

    // ---- Stages (public for the jobs and the tests; all on the calling thread) ---------------
    // The detached-piece pass: every body of touchedBodies that splitBodies lists is grouped
    // by touching shapes and its loose groups move onto new dynamic bodies; masses, waking and
    // spin follow. Both lists are sorted by handle without duplicates.
    void detachPieces(const TArray<Body*>& touchedBodies, const TArray<Body*>& splitBodies, const TAabb& box);
    // Groups one body's shapes around the box and fills newBodies with the bodies made.
    void splitBodyIntoGroups(const TAabb& box, Body* body, TArray<Body*>& newBodies);

private:
    friend struct DestructionStages;

    Scene* m_scene;
    DestructionScratch* m_scratch;
    CarveDistanceTable* m_carveTable;
    uint64_t m_ownerThread;
};

// Inserts the body into a list kept sorted by handle (then address), once.
void insertSortedUnique(TArray<Body*>& list, Body* body);
bool containsSorted(const TArray<Body*>& list, const Body* body);
