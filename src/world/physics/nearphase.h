// The near phase: turns the broad phase's shape pairs into voxel contacts and the contacts into
// solver rows. Only the edge and corner voxels of one shape are tested, each as a point at its
// centre, against the cells of the other shape's grid near it (and, for fast pairs, along its
// path within the step); normals leave voxels only through open faces. Every pair is tested in
// both directions. Run by Physics::nearPhase inside the step; the collect jobs read bodies,
// shapes and grids and write only their own lists.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tjobs.h"
#include "world/physics/contacts.h"
#include "world/physics/dbvt.h"

class Physics;
struct TAabb;
struct TTransform;

// Collects the contacts and impacts of its pairs; its index is the solver batch of its rows.
class NearPhaseCollectJob : public TJobManager::Job {
public:
    explicit NearPhaseCollectJob(int32_t index) : Job("NearPhaseCollectJob"), index(index) {}
    void run() override;
    // Empties the lists for another step (capacities stay).
    void clear()
    {
        pairs.clear();
        impacts.clear();
        contacts.clear();
        meetings.clear();
    }

    TInlineArray<ShapePair, 256> pairs;
    int32_t index;
    TInlineArray<ImpactRecord, 256> impacts;
    TInlineArray<VoxelContact, 512> contacts;
    // The contacts across a gap that the bodies close within the step.
    TInlineArray<MeetingContact, 16> meetings;
    // Gravity's direction (unit), or zero where there is none (see collideShapePair).
    TVec3 down;
};

// Feeds the contacts of a range of collect jobs to Physics::addContact, keeping the break
// candidates in its own list. Each collect job is read by one add-contact job only, so every
// solver batch has one writer.
class NearPhaseAddContactJob : public TJobManager::Job {
public:
    NearPhaseAddContactJob() : Job("NearPhaseAddContactJob") {}
    void run() override;

    Physics* physics = nullptr;
    NearPhaseCollectJob* const* collectJobs = nullptr;
    int32_t first = 0;
    int32_t end = 0;
    TInlineArray<BreakCandidate, 1024> candidates;
};

// The face class of a voxel by its six open-face bits: 0 interior, 2 face (one axis open),
// 1 edge (two axes), 3 corner (three axes).
int32_t voxelFaceClass(uint8_t collisionByte);

// Both test directions of a pair; returns the number of contacts added. Contacts across a gap
// that the bodies close within the step are also listed in `meetings`, when given. `down` is
// gravity's direction (unit), or zero where there is none: a static body that way is ground.
int32_t collideShapePair(Shape* a, Shape* b, TArray<ImpactRecord>& impacts, int32_t batch,
                         TArray<VoxelContact>& contacts, const TVec3& down, TArray<MeetingContact>* meetings = nullptr);
// The `down` of the near phase for a gravity.
TVec3 downOfGravity(const TVec3& gravity);
// One direction: A's edge and corner voxels against B's grid, with the current and predicted
// world transforms of both shapes. Returns the number of contacts added. `overlapInA`, when
// given, is the part of A's box (grown by 0.02) to scan, in A's frame: where B's box overlaps
// it, or for a fast pair all that B's box passes through within the step; without it the call
// works it out. `down` as for collideShapePair.
int32_t collideVoxelsAgainstGrid(Shape* a, Shape* b, const TTransform& worldA, const TTransform& worldB,
                                 const TTransform& predictedA, const TTransform& predictedB,
                                 TArray<ImpactRecord>& impacts, bool firstDirection, int32_t batch, bool fast,
                                 TArray<VoxelContact>& contacts, const TVec3& down, const TAabb* overlapInA = nullptr,
                                 TArray<MeetingContact>* meetings = nullptr);
// Physics::addContact for every contact of collect jobs [first, end), in order.
void addCollectedContacts(Physics& physics, NearPhaseCollectJob* const* jobs, int32_t first, int32_t end,
                          TArray<BreakCandidate>& candidates);
