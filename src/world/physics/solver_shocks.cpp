// Shocks: the pass after an island's iterations that hands the stop of a static body on to the
// bodies that push against it through others.
//
// The iterations pass an impulse on through a body a share at a time, and the share a light
// body passes on is its mass's share of the pair's: a crate between a wall and a car a thousand
// times heavier takes the car's push in full and the wall's stop a thousandth at a time. After
// the eight passes the crate went into the wall at nearly the car's speed, or the wall's row,
// visited last, held the crate and the car went on into it. Either way the crate was crushed
// into the wall or through it, at speeds from 5 m/s and mass ratios from about 60.
//
// A body pressed against a body that does not move (a wall, the ground), or hanging taut on a
// rope tied to one, cannot give way in that direction whatever pushes it, so in this pass it
// pushes back as a static body would:
// the bodies pressed against static ones are solved first, against the static ones and each
// other; then the bodies that press on them, against them held as they are; then the bodies
// that press on those, and so on, each level against the levels below. The wall's stop reaches
// the car in one pass: the crate keeps out of the wall and the car stops at the crate. The
// impulse the car loses goes into the wall, as it does through a real crate. The pass adds to
// the iterations' impulses and never takes any back. It brings each contact it solves to the
// row's target, the push out of an overlap included (bounded as the iterations' is): the
// iterations push a light body squeezed between two heavy ones out a share at a time, and a
// crate wedged between two loose walls leaning on each other, or under a wall lying on it, was
// left in the overlap step after step and ended inside the wall for good (14 of 1,080 crates
// between rows of loose walls struck by 1 to 3 t). A body is pushed out of one below it as that
// one left the iterations, not as the pass of its own level pushed it on: levels of bodies in
// overlap, each pushed out of the one below at the row's target, added their pushes up. Whether
// an island takes the pass is still judged by the closing speeds alone, so a resting pile keeps
// the iterations' result.
//
// A loose body far heavier than a light one pressing on it is a base for it too, whichever way
// it is held: a 1,600 kg wall stands on the ground, held only downwards, and a 0.4 kg crate
// pinned against it by a 160 kg cube took the cube's push in full and the wall's stop a
// four-thousandth at a time, a few centimetres further into the wall each step. Solved with
// the wall as its base, the crate keeps out of the wall and the cube stops at the crate. The
// base is the heaviest body the light one presses on that neither drives into it (the striker)
// nor rests on it (a wall fallen onto the crate rests on it, and the crate on the ground).
//
// Bodies that hold each other up, directly or through others, form a ring with no base among
// them: they share a level and are solved against each other, above all that holds any of them.
// The levels go up to TSolver::kShockLevels: a row of walls toppled onto the crates between them,
// each wall lying on a crate that lies on the next wall, is as many levels high as it has bodies,
// and a crate and the wall on it that shared the last level were left to the iterations' shares.
//
// Only islands where a contact still closes in faster than it may after the iterations, or a
// heavy body still goes further into an overlap with a far lighter one, take the pass, and a
// stack still settling slowly into itself takes it every other step: a resting pile whose
// passes converged keeps the iterations' result as it was.
#include <algorithm>
#include <cmath>
#include <vector>

#include "world/physics/solver.h"
#include "world/physics/solver_work.h"

namespace {

// A contact that closes on its partner faster than its target allows by more than this after
// the iterations goes more than 5 mm further in over a 60 Hz step: a body driving into another
// that fast is a striker, never a base for it.
constexpr float kBrokenSpeed = 0.3f;
// An island where a contact still closes in faster than this after the iterations takes the
// pass. A wall of bricks left alone is solved by the iterations a share at a time through eight
// courses: its top brick sank 9.5 mm into the one below in three steps, closing at a tenth of
// kBrokenSpeed, and the push out of those overlaps, added up through the courses, threw it up
// at 0.46 m/s; brick by brick the wall slid 15 to 18 cm out of its plane before it slept. Held
// course on course by the pass on every step, it rests within a millimetre (within 1.4 cm on
// every other step, kUnsettledEvery). Under this speed a contact goes less than a millimetre
// further in over a step, which the push out of overlaps mends.
constexpr float kUnrestSpeed = 0.05f;
// An island whose contacts close no faster than kBrokenSpeed but some faster than kUnrestSpeed
// (a stack left alone: the eight passes leave its courses sinking slowly into one another) takes
// the pass on every this many steps, and on the steps between keeps the iterations' result, under
// a millimetre further in. Every resting stack takes this pass until it sleeps, some sixty steps:
// the thousand-box pile settles into a hundred columns of ten, each as far from converged as a
// tower of plates, and taking the pass every step cost it an eighth more processor time. On every
// other step the pile costs about what it did without the pass (its columns come to rest sooner),
// the wall rests within 1.4 cm and the towers of plates within about 20 cm.
constexpr int32_t kUnsettledEvery = 2;
// ... unless a body of the island still moves faster than this after the iterations: a stack
// struck or toppling takes the pass on every step. A crate between two loose walls toppled by a
// 2.3 t strike went through one on a step the pass left out. A settling stack's bodies move at
// about a step's fall (0.17 m/s), a tall tower's swaying top a little faster.
constexpr float kSettlingSpeed = 0.5f;
// ... or a body of the island still moves across gravity faster than this: a settling body
// falls, and one that moves sideways slides on the bodies under it. Held on one step and left to
// the iterations on the next, a heap of boxes dropped loose rocked up and down every other step,
// and its boxes, pressed on the ones under them in pulses, slid off its flanks a few centimetres
// a second, fell and struck the boxes at its foot awake: of 343 boxes, after the first 5 s, 5 to
// 27 times a box gained more than 0.3 J/kg in a step (none with the pass on every step), and
// heaps of 1,000 had not slept in 40 s (14 to 36 s with this). At 0.1 m/s one heap of 50 crates
// in a hundred, heaped before a wall, had not slept in 10 s.
constexpr float kSlidingSpeed = 0.05f;
// A heavy body in overlap with a far lighter one (its target pushes them apart) that the
// iterations leave closing in faster than this goes further in step after step: a loose wall
// leaning on a crate wedged against the cube that struck it sank into it 2 to 4 mm a step,
// under the speed above.
constexpr float kSinkingSpeed = 0.1f;
// A body pressed on by another is held by what holds it when the push points this close to
// the direction it is held in (cosine): a push along a wall is not held by the wall.
constexpr float kHeldAlong = 0.3f;
// A heavy body sinking into an overlap with one this many times lighter wakes the pass: the
// iterations pass the heavy one about a tenth of the light one's push back at most. Bodies of like
// masses (a pile of crates) converge and stay out of the pass.
constexpr float kSinkingMass = 10.0f;
// A body this many times heavier than one pressing on it may hold it as a static body would
// once the pass runs: the iterations pass it about a sixth of a push at most, and a light body
// between it and a striker is driven into it. A 0.4 m crate wedged off the ground between a
// leaning loose wall (which rests on it, so is no base) and the 6.3 times heavier cube that
// struck it had no base and ended inside the wall.
constexpr float kBaseMass = 5.0f;
// The climb's allowance, in visits of a side per side of the island: a tower or a wall climbs
// visiting each side about once; bodies that hold one another up, directly or through others,
// climb over one another level after level, and past this allowance share one level.
constexpr size_t kClimbVisitsPerSide = 8;

inline float separatingSpeed(const SolverScalarRow& n, const TVec3* v, int32_t a, int32_t b)
{
    return n.linA.dot(v[2 * a]) + n.angA.dot(v[2 * a + 1]) + n.linB.dot(v[2 * b]) + n.angB.dot(v[2 * b + 1]);
}

// The speed at which the normal row lets its bodies close in: an island where a contact still
// closes in faster takes the pass.
inline float closingTarget(const SolverScalarRow& n)
{
    return n.target < 0.0f ? n.target : 0.0f;
}

// The normal row's effective inverse mass, a held side's masses not counted: the same for each
// of the passes, so worked out once.
inline float heldInverseMass(const SolverScalarRow& n, bool heldA, bool heldB)
{
    return (heldA ? 0.0f : n.invMassA + n.angA.dot(n.dwA)) + (heldB ? 0.0f : n.invMassB + n.angB.dot(n.dwB));
}

// The part of a normal row's separating speed that comes from one side's linear and angular
// velocity `side`.
inline float sideSpeed(const TVec3& lin, const TVec3& ang, const TVec3* side)
{
    return lin.dot(side[0]) + ang.dot(side[1]);
}

// The speed a normal row's moving sides must reach along it for the row to close no faster
// than its target lets it and to come out of an overlap at its target: `heldNow` is the held
// sides' part of the row's speed as they move now, `heldBefore` as the iterations left them
// (the push out is measured from the latter, as solveNormal tells).
inline float speedGoal(const SolverScalarRow& n, float heldNow, float heldBefore)
{
    return fmaxf(closingTarget(n) - heldNow, n.target - heldBefore);
}

// The normal row solved again with one side held (`heldA`, `heldB`: its velocities are not
// changed and its masses not counted), its impulse kept between `floor` (what the iterations
// left) and `limit`: where the bodies still close in too fast it stops them, and where they come
// out of an overlap slower than the row's target it brings them to it; it takes back nothing the
// iterations gave. What the pass itself gave it takes back where the row's bodies come apart
// faster than that: a plate on another touches it at several points, and each point brought to
// its target in turn tips the plate and lifts the others past theirs. Kept, that overshoot was
// carried up a tower of plates level by level, each plate made to follow the one below and to
// overshoot again: the top plate of 31 left at 320 m/s. The push out is measured from a held
// side's motion as the iterations left it: pushed out by the pass of the level below as well, it
// would carry each body above it out at the sum of the levels' pushes, and a body spawned into
// a heap of bodies spawned into one another at one point came out at 9 m/s, off the edge of the
// floor. A held side does not move while its level is solved, so what the moving sides must
// reach is worked out once for the level's passes (speedGoal). `inverseK` is one over the row's
// effective inverse mass with the held sides left out (heldInverseMass). Returns whether it
// changed the row's impulse.
bool solveNormal(SolverScalarRow& n, TVec3* v, int32_t a, int32_t b, bool heldA, bool heldB, float inverseK, float floor,
                 float limit, float goal)
{
    const float moving = (heldA ? 0.0f : sideSpeed(n.linA, n.angA, v + 2 * a)) + (heldB ? 0.0f : sideSpeed(n.linB, n.angB, v + 2 * b));
    const float missing = goal - moving;
    if (!std::isfinite(missing))
        return false;
    const float sum = n.lambda + missing * inverseK;
    const float kept = sum > limit ? limit : (sum < floor ? floor : sum);
    const float delta = kept - n.lambda;
    if (delta == 0.0f)
        return false;
    n.lambda = kept;
    if (!heldA) {
        v[2 * a] += n.linA * (delta * n.invMassA);
        v[2 * a + 1] += n.dwA * delta;
    }
    if (!heldB) {
        v[2 * b] += n.linB * (delta * n.invMassB);
        v[2 * b + 1] += n.dwB * delta;
    }
    return true;
}

// A body held by another in the shock pass: `upper` presses on `lower`, which holds it.
struct ShockEdge {
    int32_t lower, upper;
};

// Levels the bodies the edges reach one above the highest body that holds them, at most `cap`;
// bodies that hold each other, directly or through others (a ring), share one level, one above
// the highest body that holds any of them. Bodies no edge reaches keep their level. Returns the
// highest level. The rings are the strongly connected parts of the edges (Tarjan's), found in
// an order where a part comes after every part it holds.
int32_t levelAboveHolders(std::vector<int32_t>& level, std::vector<ShockEdge>& edges, int32_t cap)
{
    const int32_t n = int32_t(level.size());
    // The edges grouped by their lower body (the levels do not depend on the order within).
    thread_local std::vector<int32_t> firstEdge, order, low, part, members, partEnd, stack;
    thread_local std::vector<std::pair<int32_t, int32_t>> frames; // body, next edge
    firstEdge.assign(size_t(n) + 1, 0);
    for (const ShockEdge& e : edges)
        firstEdge[size_t(e.lower) + 1]++;
    for (int32_t i = 0; i < n; i++)
        firstEdge[size_t(i) + 1] += firstEdge[size_t(i)];
    {
        thread_local std::vector<ShockEdge> grouped;
        thread_local std::vector<int32_t> fill;
        grouped.resize(edges.size());
        fill.assign(firstEdge.begin(), firstEdge.end() - 1);
        for (const ShockEdge& e : edges)
            grouped[size_t(fill[size_t(e.lower)]++)] = e;
        edges.swap(grouped);
    }
    order.assign(size_t(n), -1);
    low.assign(size_t(n), 0);
    part.assign(size_t(n), -1);
    members.clear();
    partEnd.clear();
    stack.clear();
    int32_t visits = 0;
    auto visit = [&](int32_t body) {
        order[size_t(body)] = low[size_t(body)] = visits++;
        stack.push_back(body);
        frames.push_back({body, firstEdge[size_t(body)]});
    };
    for (const ShockEdge& root : edges) {
        if (order[size_t(root.lower)] >= 0)
            continue;
        visit(root.lower);
        while (!frames.empty()) {
            const int32_t body = frames.back().first;
            const int32_t e = frames.back().second;
            if (e < firstEdge[size_t(body) + 1]) {
                frames.back().second++;
                const int32_t next = edges[size_t(e)].upper;
                if (order[size_t(next)] < 0)
                    visit(next);
                else if (part[size_t(next)] < 0)
                    low[size_t(body)] = std::min(low[size_t(body)], order[size_t(next)]);
                continue;
            }
            frames.pop_back();
            if (!frames.empty())
                low[size_t(frames.back().first)] = std::min(low[size_t(frames.back().first)], low[size_t(body)]);
            if (low[size_t(body)] != order[size_t(body)])
                continue;
            // `body` is the first visited of a part: the part is complete on the stack.
            int32_t member;
            do {
                member = stack.back();
                stack.pop_back();
                part[size_t(member)] = int32_t(partEnd.size());
                members.push_back(member);
            } while (member != body);
            partEnd.push_back(int32_t(members.size()));
        }
    }
    // A part is complete only after every part it holds: from the last to the first, each part
    // is levelled after every part that holds it, and raises the parts it holds above itself.
    thread_local std::vector<int32_t> partLevel;
    partLevel.assign(partEnd.size(), 0);
    int32_t top = 0;
    for (int32_t p = int32_t(partEnd.size()) - 1; p >= 0; p--) {
        const int32_t here = std::min(partLevel[size_t(p)], cap);
        top = std::max(top, here);
        for (int32_t m = p > 0 ? partEnd[size_t(p) - 1] : 0; m < partEnd[size_t(p)]; m++) {
            const int32_t body = members[size_t(m)];
            level[size_t(body)] = here;
            for (int32_t e = firstEdge[size_t(body)]; e < firstEdge[size_t(body) + 1]; e++) {
                const int32_t above = part[size_t(edges[size_t(e)].upper)];
                if (above != p)
                    partLevel[size_t(above)] = std::max(partLevel[size_t(above)], here + 1);
            }
        }
    }
    return top;
}

} // namespace

void TSolver::propagateShocks(const SolverIsland& island)
{
    // A body alone in its island presses on nothing that moves.
    if (island.bodyCount < 2)
        return;
    TVec3* v = m_velocities.data();
    uint8_t* store = m_workStore.data();
    const int32_t first = island.firstBody;
    const int32_t end = island.firstRow + island.rowCount;
    auto contact = [&](int32_t r) -> SolverContactWork* {
        SolverWorkHeader* h = reinterpret_cast<SolverWorkHeader*>(store + m_workOffsets[r]);
        return h->kind == SOLVER_ROW_CONTACT && h->a != h->b ? reinterpret_cast<SolverContactWork*>(h) : nullptr;
    };
    // The world normal of a contact row, from A towards B.
    auto normalOf = [&](int32_t r) {
        return reinterpret_cast<const SolverContactRecord*>(m_rows[m_sortedRowToIndex[r]])->normal;
    };
    const int32_t staticSides = SolverWorkHeader::kStaticA | SolverWorkHeader::kStaticB;

    // A heavy body on a light one, in overlap (the target pushes them apart): the iterations hand
    // the push through the light body a share at a time, and what they leave closing in goes
    // further in step after step. Bodies of like masses (a pile of crates) converge.
    auto sinks = [](const SolverContactWork& w) {
        const float a = w.rows[0].invMassA, b = w.rows[0].invMassB;
        return !(w.h.flags & staticSides) && w.rows[0].target > 0.0f && (a * kSinkingMass <= b || b * kSinkingMass <= a);
    };
    // Is a contact still broken, or a stack still unsettled? A row held at its bound (a contact
    // that may break material) is left as it is: the material gives way there.
    bool broken = false, unsettled = false;
    for (int32_t r = island.firstRow; r < end && !broken; r++) {
        const SolverContactWork* w = contact(r);
        if (!w || (w->h.flags & staticSides) == staticSides)
            continue;
        const SolverScalarRow& n = w->rows[0];
        if (!(n.lambda < w->maxImpulse))
            continue;
        const float separating = separatingSpeed(n, v, w->h.a, w->h.b);
        const float closing = closingTarget(n) - separating;
        broken = closing > kBrokenSpeed || (-separating > kSinkingSpeed && sinks(*w));
        unsettled |= closing > kUnrestSpeed;
    }
    if (!broken && unsettled && m_solveCount % kUnsettledEvery != 0) {
        // On the steps between, only a struck stack, with a body still moving fast, or a heap
        // with a body sliding across gravity, takes it. The velocities are in each body's start
        // principal frame, so gravity is turned into it.
        const float g2 = gravity.dot(gravity);
        bool moving = false;
        for (int32_t b = first; b < first + island.bodyCount && !moving; b++) {
            if (m_work[b].flags & SolverWorkBody::kStatic)
                continue;
            const TVec3& lin = v[2 * b];
            const float speed2 = lin.dot(lin);
            moving = !(speed2 < kSettlingSpeed * kSettlingSpeed);
            if (!moving && g2 > 0.0f) {
                const float down = lin.dot(TQuat::rotateInverse(m_work[b].startPrincipal, gravity));
                moving = !(speed2 - down * down / g2 < kSlidingSpeed * kSlidingSpeed);
            }
        }
        unsettled = moving;
    }
    if (!broken && !unsettled)
        return;

    // Levels: 0 for a body pressed against a static one; one above a body it presses on in the
    // direction that body is held in, and above every such body. A box on the ground that
    // strikes a crate standing against a wall is held by the ground downwards only, and its
    // push on the crate points at the wall, where the crate is held: the box goes above the
    // crate. The direction a body is held in is the sum of the pushes it cannot give way to,
    // weighted by their impulses.
    thread_local std::vector<int32_t> level;
    thread_local std::vector<TVec3> held;
    level.assign(size_t(island.bodyCount), -1);
    held.assign(size_t(island.bodyCount), TVec3());
    for (int32_t r = island.firstRow; r < end; r++) {
        const SolverContactWork* w = contact(r);
        if (!w || !(w->h.flags & staticSides) || (w->h.flags & staticSides) == staticSides || !(w->rows[0].lambda > 0.0f))
            continue;
        const bool staticB = (w->h.flags & SolverWorkHeader::kStaticB) != 0;
        const int32_t body = (staticB ? w->h.a : w->h.b) - first;
        level[size_t(body)] = 0;
        held[size_t(body)] += normalOf(r) * (staticB ? w->rows[0].lambda : -w->rows[0].lambda);
    }
    // A taut rope tied to a static body holds its other end as the static body would: it cannot
    // go further from it. A plank toppling onto a crate hanging on a rope pushed it through the
    // plank's face, the plank two hundred times heavier and the rope no base for the crate.
    for (int32_t r = island.firstRow; r < end; r++) {
        const SolverWorkHeader* h = reinterpret_cast<const SolverWorkHeader*>(store + m_workOffsets[r]);
        if (h->kind != SOLVER_ROW_LINEAR || !(h->flags & staticSides) || (h->flags & staticSides) == staticSides)
            continue;
        const SolverLinearWork* w = reinterpret_cast<const SolverLinearWork*>(h);
        if (!(w->length > 0.0f) || !(w->row.lambda > 0.0f) || !(w->row.lambda < w->maxImpulse))
            continue;
        // The rope's axis points from B's end to A's: the impulse pulls B along it, A against it.
        const TVec3 axis = reinterpret_cast<const SolverLinearRecord*>(m_rows[m_sortedRowToIndex[r]])->axis;
        const bool staticB = (h->flags & SolverWorkHeader::kStaticB) != 0;
        const int32_t body = (staticB ? h->a : h->b) - first;
        level[size_t(body)] = 0;
        held[size_t(body)] += axis * (staticB ? w->row.lambda : -w->row.lambda);
    }
    // One side of a contact between moving bodies: the lower body (B on the first side) pushed
    // along the normal away from the upper one. The sides are gathered once, in row order, so
    // the climb below visits them without going back to the rows.
    struct Side {
        int32_t lower, upper;
        TVec3 push;
        float invLower, invUpper, lambda;
        bool kept; // its pair of a holding and a held body is kept
    };
    thread_local std::vector<Side> sides;
    sides.clear();
    for (int32_t r = island.firstRow; r < end; r++) {
        const SolverContactWork* w = contact(r);
        if (!w || (w->h.flags & staticSides) || !(w->rows[0].lambda > 0.0f))
            continue;
        const SolverScalarRow& n = w->rows[0];
        const TVec3 normal = normalOf(r);
        sides.push_back(Side{w->h.b - first, w->h.a - first, normal, n.invMassB, n.invMassA, n.lambda, false});
        sides.push_back(Side{w->h.a - first, w->h.b - first, -normal, n.invMassA, n.invMassB, n.lambda, false});
    }
    // May the lower body hold the upper one as a static body would? It must be far heavier, not
    // close in on it faster than the upper closes in (or than a contact may: a striker driving
    // into it), and not be held towards it (a wall fallen onto a crate rests on it).
    // The velocities are in each body's start principal frame and the pushes in the world's:
    // each body's is turned into the world once.
    thread_local std::vector<TVec3> worldVelocity;
    worldVelocity.resize(size_t(island.bodyCount));
    for (int32_t b = 0; b < island.bodyCount; b++)
        worldVelocity[size_t(b)] = TQuat::rotate(m_work[b + first].startPrincipal, v[2 * (b + first)]);
    auto mayBeBase = [&](const Side& s) {
        const float lowerCloses = -worldVelocity[size_t(s.lower)].dot(s.push);
        const float upperCloses = worldVelocity[size_t(s.upper)].dot(s.push);
        const TVec3& along = held[size_t(s.lower)];
        return s.invLower * kBaseMass <= s.invUpper &&
               lowerCloses <= (upperCloses > kBrokenSpeed ? upperCloses : kBrokenSpeed) &&
               !(s.push.dot(along) < -kHeldAlong * along.length());
    };
    // The base of a light body is the heaviest body it presses on that may hold it: a crate
    // wedged off the ground between a leaning wall and the cube that struck it has the cube for
    // its base, since the wall rests on it.
    thread_local std::vector<float> heaviest;
    heaviest.assign(size_t(island.bodyCount), INFINITY);
    for (const Side& s : sides) {
        float& best = heaviest[size_t(s.upper)];
        if (s.invLower < best && mayBeBase(s))
            best = s.invLower;
    }
    // Each body is raised above what holds it, level by level; each pair of a holding and a held
    // body is kept (once, with its push counted once in the held direction). The climb goes on
    // past the last level, so that all that comes above it is found and shares it: stopped
    // there, the bodies above the last level were left out of the pass, and the body on the last
    // level was pushed out of the one below into them as if they were not there. Sixty plates,
    // each pushed into the one above it, sank into one another at mid-height, toppled and lay on
    // the ground one inside another.
    //
    // Each level visits only the sides whose lower body stands on it, in row order: a tower of
    // plates costs a visit of each side on its way up. Bodies that hold each other up climb over
    // one another one level at a time up to the island's body count, though: in a heap of
    // thousands of bodies spawned into one another the climb went on for thousands of levels,
    // each over a large share of the sides. So the climb is metered: once it has visited
    // kClimbVisitsPerSide times as many sides as there are, whatever it has not yet raised
    // shares the level it stopped on (holdTheRestAbove).
    thread_local std::vector<int32_t> sidesFrom, sidesByLower, climbing, raised, visiting;
    sidesFrom.assign(size_t(island.bodyCount) + 1, 0);
    for (const Side& s : sides)
        sidesFrom[size_t(s.lower) + 1]++;
    for (int32_t i = 0; i < island.bodyCount; i++)
        sidesFrom[size_t(i) + 1] += sidesFrom[size_t(i)];
    sidesByLower.resize(sides.size());
    {
        thread_local std::vector<int32_t> fill;
        fill.assign(sidesFrom.begin(), sidesFrom.end() - 1);
        for (size_t i = 0; i < sides.size(); i++)
            sidesByLower[size_t(fill[size_t(sides[i].lower)]++)] = int32_t(i);
    }
    climbing.clear();
    for (int32_t body = 0; body < island.bodyCount; body++)
        if (level[size_t(body)] == 0)
            climbing.push_back(body);
    thread_local std::vector<ShockEdge> edges;
    edges.clear();
    // Does the lower body hold the upper one: is it its base, or is the push along the direction
    // the lower body is held in? A pair it holds is kept once, its push counted in the upper
    // body's held direction.
    auto holds = [&](const Side& s) {
        const TVec3& along = held[size_t(s.lower)];
        return (s.invLower == heaviest[size_t(s.upper)] && mayBeBase(s)) || s.push.dot(along) > kHeldAlong * along.length();
    };
    auto keep = [&](Side& s) {
        if (s.kept)
            return;
        s.kept = true;
        held[size_t(s.upper)] += s.push * s.lambda;
        edges.push_back({s.lower, s.upper});
    };
    // Past the allowance, the bodies still climbing and all they hold, directly or through others,
    // share the level the climb stopped on (`k`): each pair among them is kept as the climb keeps
    // it, and a body is gone over again whenever a pair newly kept turns its held direction, so
    // that what it holds that way is found too. `queue` starts with the bodies still climbing.
    int32_t top = 0;
    auto holdTheRestAbove = [&](std::vector<int32_t>& queue, int32_t k) {
        thread_local std::vector<uint8_t> queued;
        queued.assign(size_t(island.bodyCount), 0);
        for (int32_t body : queue)
            queued[size_t(body)] = 1;
        for (size_t q = 0; q < queue.size(); q++) {
            const int32_t body = queue[q];
            queued[size_t(body)] = 0;
            for (int32_t i = sidesFrom[size_t(body)]; i < sidesFrom[size_t(body) + 1]; i++) {
                Side& s = sides[size_t(sidesByLower[size_t(i)])];
                if (s.kept || !holds(s))
                    continue;
                keep(s);
                level[size_t(s.upper)] = k;
                if (!queued[size_t(s.upper)]) {
                    queued[size_t(s.upper)] = 1;
                    queue.push_back(s.upper);
                }
            }
        }
        top = k;
    };
    const size_t climbAllowance = sides.size() * kClimbVisitsPerSide;
    size_t climbVisits = 0;
    for (int32_t k = 0; k < island.bodyCount && !climbing.empty(); k++) {
        if (climbVisits > climbAllowance) {
            holdTheRestAbove(climbing, k);
            break;
        }
        // The sides of the bodies on this level, in row order: sorted when they are few, else
        // found by going over all sides when they are more than a quarter of them (sorting a
        // large share costs more than the sweep).
        visiting.clear();
        size_t count = 0;
        for (int32_t body : climbing)
            count += size_t(sidesFrom[size_t(body) + 1] - sidesFrom[size_t(body)]);
        const bool all = count * 4 > sides.size();
        if (!all) {
            for (int32_t body : climbing)
                visiting.insert(visiting.end(), sidesByLower.begin() + sidesFrom[size_t(body)],
                                sidesByLower.begin() + sidesFrom[size_t(body) + 1]);
            std::sort(visiting.begin(), visiting.end());
        }
        raised.clear();
        const size_t visits = all ? sides.size() : visiting.size();
        climbVisits += visits;
        for (size_t at = 0; at < visits; at++) {
            Side& s = sides[all ? at : size_t(visiting[at])];
            if (level[size_t(s.lower)] != k || level[size_t(s.upper)] > k + 1 || !holds(s))
                continue;
            if (level[size_t(s.upper)] != k + 1)
                raised.push_back(s.upper);
            level[size_t(s.upper)] = k + 1;
            top = k + 1;
            keep(s);
        }
        std::swap(climbing, raised);
    }
    // Bodies that hold each other up, directly or through others (a crate and the cube that
    // struck it, pressed into each other on the ground, each held downwards), climbed above one
    // another to the last level, and the one left on top was solved against the others held as
    // they were: none of them is the base of the others, so they share a level and are solved
    // against each other, above what holds any of them.
    if (top > 0)
        top = levelAboveHolders(level, edges, kShockLevels - 1);

    // Level by level, each body's contacts with static bodies, with bodies of its level and
    // with bodies of lower levels (held as they are) solved again. The contacts are sorted by
    // their level first (in row order within it), so a tall row of levels costs a visit of each
    // contact per pass, not one per level. What a contact's solve needs besides the velocities
    // is settled once, before the passes.
    auto rowLevel = [&](const SolverContactWork* w) {
        if (!w)
            return -1;
        const bool staticA = (w->h.flags & SolverWorkHeader::kStaticA) != 0;
        const bool staticB = (w->h.flags & SolverWorkHeader::kStaticB) != 0;
        if (staticA && staticB)
            return -1;
        const int32_t la = staticA ? -1 : level[size_t(w->h.a - first)];
        const int32_t lb = staticB ? -1 : level[size_t(w->h.b - first)];
        // A static side counts as below every level; an unlevelled body is left out.
        if ((!staticA && la < 0) || (!staticB && lb < 0))
            return -1;
        const int32_t k = la > lb ? la : lb;
        return k <= top ? k : -1;
    };
    struct LevelRow {
        SolverContactWork* w;
        int32_t level;
    };
    thread_local std::vector<LevelRow> levelled;
    levelled.clear();
    thread_local std::vector<int32_t> levelStart;
    levelStart.assign(size_t(top) + 2, 0);
    for (int32_t r = island.firstRow; r < end; r++) {
        SolverContactWork* w = contact(r);
        const int32_t k = rowLevel(w);
        if (k < 0)
            continue;
        levelled.push_back(LevelRow{w, k});
        levelStart[size_t(k) + 1]++;
    }
    for (int32_t k = 0; k <= top; k++)
        levelStart[size_t(k) + 1] += levelStart[size_t(k)];
    // A contact as its level's passes solve it: which sides are held, one over its effective
    // inverse mass with those left out, its impulse as the iterations left it (the pass never goes
    // below it), the held sides' part of its speed as the iterations left them (the passes have
    // not begun here, so the velocities are the iterations') and, once its level's passes begin,
    // the speed its moving sides must reach (speedGoal).
    struct PassRow {
        SolverContactWork* w;
        bool heldA, heldB;
        float inverseK;
        float floor;
        float heldBefore, goal;
    };
    auto heldSpeed = [&](const PassRow& p) {
        const SolverScalarRow& n = p.w->rows[0];
        return (p.heldA ? sideSpeed(n.linA, n.angA, v + 2 * p.w->h.a) : 0.0f) + (p.heldB ? sideSpeed(n.linB, n.angB, v + 2 * p.w->h.b) : 0.0f);
    };
    thread_local std::vector<PassRow> passRows;
    passRows.resize(levelled.size());
    {
        thread_local std::vector<int32_t> fill;
        fill.assign(levelStart.begin(), levelStart.end() - 1);
        for (const LevelRow& row : levelled) {
            SolverContactWork* w = row.w;
            const int32_t k = row.level;
            const bool heldA = (w->h.flags & SolverWorkHeader::kStaticA) || level[size_t(w->h.a - first)] < k;
            const bool heldB = (w->h.flags & SolverWorkHeader::kStaticB) || level[size_t(w->h.b - first)] < k;
            // A row whose moving sides have no mass to move along it is left as it is.
            const float massK = heldInverseMass(w->rows[0], heldA, heldB);
            PassRow& p = passRows[size_t(fill[size_t(k)]++)];
            p = PassRow{w, heldA, heldB, massK > 0.0f ? 1.0f / massK : 0.0f, std::min(w->rows[0].lambda, w->maxImpulse), 0.0f, 0.0f};
            p.heldBefore = heldSpeed(p);
        }
    }
    // A pass that changes no impulse leaves the velocities as they were, so the passes after it
    // would find the same: the level is done.
    for (int32_t k = 0; k <= top; k++) {
        const int32_t from = levelStart[size_t(k)], to = levelStart[size_t(k) + 1];
        for (int32_t i = from; i < to; i++) {
            PassRow& p = passRows[size_t(i)];
            p.goal = speedGoal(p.w->rows[0], k > 0 ? heldSpeed(p) : p.heldBefore, p.heldBefore);
        }
        for (int32_t pass = 0; pass < kShockPasses; pass++) {
            bool changed = false;
            for (int32_t i = from; i < to; i++) {
                const PassRow& p = passRows[size_t(i)];
                if (p.inverseK > 0.0f)
                    changed |= solveNormal(p.w->rows[0], v, p.w->h.a, p.w->h.b, p.heldA, p.heldB, p.inverseK, p.floor, p.w->maxImpulse, p.goal);
            }
            if (!changed)
                break;
        }
    }
    clampAngularVelocities(island);
}
