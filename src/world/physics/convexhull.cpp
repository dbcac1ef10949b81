// Incremental convex hull over half-edges: split the face a far point lies outside of into
// three around it, then flip edges until every edge is convex again. The work area lives on the
// stack in inline arrays, so hulls of up to 256 points and faces build without allocating.
#include "world/physics/convexhull.h"

#include <cfloat>
#include <cmath>
#include <mutex>

#include "tlib/base/trandom.h"

namespace {

// A point closer than this to a face's plane counts as on it.
constexpr float kTolerance = 0.01f;
// A flip needs the opposite vertex this far above the face: float epsilon, so exactly
// coplanar neighbours never flip back and forth.
constexpr float kFlipEpsilon = 1.1920929e-7f;

struct Candidate {
    TVec3 position;
    int index;
};

struct HalfEdge {
    int vertex;  // hull vertex the edge starts at
    int next;    // next half-edge of the same face
    int face;
    int twin;
    bool checking;  // in the check list now
};

struct Face {
    int edge;
    TVec3 normal;
    float d;
    bool done;
};

struct HullBuilder {
    TInlineArray<TVec3, 256> points;
    TInlineArray<Candidate, 256> candidates;
    TInlineArray<int, 256> hullVertices;  // input index of each hull vertex
    TInlineArray<HalfEdge, 256> edges;
    TInlineArray<Face, 256> faces;
    TInlineArray<int, 64> checkList;
    TInlineArray<int, 64> faceStack;

    const TVec3& vertexPosition(int v) const { return points[hullVertices[v]]; }

    void computePlane(int f)
    {
        Face& face = faces[f];
        const HalfEdge& e0 = edges[face.edge];
        const HalfEdge& e1 = edges[e0.next];
        const HalfEdge& e2 = edges[e1.next];
        const TVec3 a = vertexPosition(e0.vertex), b = vertexPosition(e1.vertex), c = vertexPosition(e2.vertex);
        const TVec3 n = (b - a).cross(c - a);
        const float length = n.length();
        face.normal = length > 0.0f ? n / length : kAxisZ;
        face.d = -face.normal.dot(a);
        face.done = false;
        faceStack.push(f);
    }

    void check(int e)
    {
        if (edges[e].checking)
            return;
        edges[e].checking = true;
        checkList.push(e);
    }

    int addEdge(int vertex, int face)
    {
        HalfEdge e{vertex, -1, face, -1, false};
        edges.push(e);
        return edges.count() - 1;
    }

    static void twin(TArray<HalfEdge>& list, int a, int b)
    {
        list[a].twin = b;
        list[b].twin = a;
    }

    // The face (a → b → c) becomes (a, b, v), (b, c, v) and (c, a, v).
    void split(int f, int v)
    {
        const int e0 = faces[f].edge, e1 = edges[e0].next, e2 = edges[e1].next;
        const int a = edges[e0].vertex, b = edges[e1].vertex, c = edges[e2].vertex;
        const int f1 = faces.count(), f2 = f1 + 1;
        faces.push(Face{e1, TVec3(), 0.0f, false});
        faces.push(Face{e2, TVec3(), 0.0f, false});
        const int bv = addEdge(b, f), va = addEdge(v, f);
        const int cv = addEdge(c, f1), vb = addEdge(v, f1);
        const int av = addEdge(a, f2), vc = addEdge(v, f2);
        edges[e0].next = bv, edges[bv].next = va, edges[va].next = e0;
        edges[e1].next = cv, edges[cv].next = vb, edges[vb].next = e1, edges[e1].face = f1;
        edges[e2].next = av, edges[av].next = vc, edges[vc].next = e2, edges[e2].face = f2;
        twin(edges, bv, vb);
        twin(edges, cv, vc);
        twin(edges, av, va);
        computePlane(f);
        computePlane(f1);
        computePlane(f2);
        check(e0);
        check(e1);
        check(e2);
    }

    // Flips the edges that are not convex until none is left in the check list.
    void restoreConvexity()
    {
        while (!checkList.isEmpty()) {
            const int h = checkList.last();
            checkList.pop();
            edges[h].checking = false;
            const int t = edges[h].twin;
            const int f = edges[h].face, g = edges[t].face;
            // h: p → q in F = (p, q, r); t: q → p in G = (q, p, o).
            const int en1 = edges[h].next, en2 = edges[en1].next;
            const int et1 = edges[t].next, et2 = edges[et1].next;
            const int r = edges[en2].vertex, o = edges[et2].vertex;
            if (o == r)
                continue;  // the two faces share all three vertices (the two-sided seed)
            const Face& face = faces[f];
            if (face.normal.dot(vertexPosition(o)) + face.d <= kFlipEpsilon)
                continue;
            // F' = (o, r, p) and G' = (r, o, q) share the diagonal o–r.
            edges[h].vertex = o;
            edges[t].vertex = r;
            edges[h].next = en2, edges[en2].next = et1, edges[et1].next = h;
            edges[t].next = et2, edges[et2].next = en1, edges[en1].next = t;
            edges[en2].face = f, edges[et1].face = f;
            edges[et2].face = g, edges[en1].face = g;
            faces[f].edge = h;
            faces[g].edge = t;
            computePlane(f);
            computePlane(g);
            check(en1);
            check(en2);
            check(et1);
            check(et2);
        }
    }

    // The index of the candidate farthest outside face f by more than the tolerance, or −1.
    int farthestOutside(int f) const
    {
        const Face& face = faces[f];
        float best = kTolerance;
        int found = -1;
        for (int i = 0; i < candidates.count(); i++) {
            const float distance = face.normal.dot(candidates[i].position) + face.d;
            if (distance > best) {
                best = distance;
                found = i;
            }
        }
        return found;
    }

    // Drops the candidates that lie deeper than the tolerance inside every face: they are inside
    // the hull built so far, which every later hull contains, so no face would ever find them
    // outside. While the hull is flat no point is inside both sides, so coplanar points beside
    // it stay.
    void pruneInterior()
    {
        int kept = 0;
        for (int i = 0; i < candidates.count(); i++) {
            const TVec3 p = candidates[i].position;
            bool inside = true;
            for (int f = 0; f < faces.count() && inside; f++)
                inside = faces[f].normal.dot(p) + faces[f].d < -kTolerance;
            if (!inside)
                candidates[kept++] = candidates[i];
        }
        candidates.resize(kept);
    }

    // Three seed points from the extreme points along ±x, ±y, ±z; false when the searches
    // cannot find three distinct points.
    bool findSeedsBySearch(int seeds[3]) const
    {
        static const TVec3 kDirections[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        float best[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
        int slot = 0;
        for (int d = 0; d < 6 && slot < 3; d++) {
            for (int i = 0; i < points.count(); i++) {
                const float projection = kDirections[d].dot(points[i]);
                if (projection > best[slot]) {
                    best[slot] = projection;
                    seeds[slot] = i;
                }
            }
            bool distinct = seeds[slot] >= 0;
            for (int s = 0; s < slot && distinct; s++)
                distinct = points[seeds[s]] != points[seeds[slot]];
            if (distinct)
                slot++;
        }
        return slot == 3;
    }

    // The seeds when the searches fail or pick three points on a line: the first point, the
    // point farthest from it, and the point farthest from the line through both. False when
    // every point lies on one line.
    bool findSeedsByDistance(int seeds[3]) const
    {
        seeds[0] = 0;
        float best = 0.0f;
        seeds[1] = -1;
        for (int i = 0; i < points.count(); i++) {
            const float d = (points[i] - points[0]).lengthSquared();
            if (d > best)
                best = d, seeds[1] = i;
        }
        if (seeds[1] < 0)
            return false;
        const TVec3 axis = normalize(points[seeds[1]] - points[0]);
        best = 0.0f;
        seeds[2] = -1;
        for (int i = 0; i < points.count(); i++) {
            const float d = axis.cross(points[i] - points[0]).lengthSquared();
            if (d > best)
                best = d, seeds[2] = i;
        }
        return seeds[2] >= 0 && best > 1e-12f;
    }

    bool collinear(const int seeds[3]) const
    {
        const TVec3 a = points[seeds[0]], b = points[seeds[1]], c = points[seeds[2]];
        return (b - a).cross(c - a).lengthSquared() <= 1e-12f;
    }

    void run(TConvexHull& out)
    {
        int seeds[3] = {-1, -1, -1};
        if (!findSeedsBySearch(seeds) || collinear(seeds)) {
            if (!findSeedsByDistance(seeds))
                return;
        }
        for (int i = 0; i < points.count(); i++)
            if (i != seeds[0] && i != seeds[1] && i != seeds[2])
                candidates.push(Candidate{points[i], i});
        for (int s = 0; s < 3; s++)
            hullVertices.push(seeds[s]);
        faces.push(Face{0, TVec3(), 0.0f, false});
        faces.push(Face{3, TVec3(), 0.0f, false});
        for (int s = 0; s < 3; s++)
            addEdge(s, 0);                           // 0 → 1 → 2
        addEdge(0, 1), addEdge(2, 1), addEdge(1, 1);  // 0 → 2 → 1
        for (int s = 0; s < 3; s++) {
            edges[s].next = (s + 1) % 3;
            edges[3 + s].next = 3 + (s + 1) % 3;
        }
        twin(edges, 0, 5);  // 0→1 with 1→0
        twin(edges, 1, 4);  // 1→2 with 2→1
        twin(edges, 2, 3);  // 2→0 with 0→2
        computePlane(0);
        computePlane(1);

        // Pruning costs a pass over the candidates; doing it each time the hull's vertex count
        // doubles keeps that small while most of the interior goes early.
        int nextPrune = 8;
        while (!faceStack.isEmpty()) {
            const int f = faceStack.last();
            faceStack.pop();
            if (faces[f].done)
                continue;
            const int found = farthestOutside(f);
            if (found < 0) {
                faces[f].done = true;
                continue;
            }
            hullVertices.push(candidates[found].index);
            candidates.removeAtSwap(found);
            split(f, hullVertices.count() - 1);
            restoreConvexity();
            if (hullVertices.count() >= nextPrune) {
                pruneInterior();
                nextPrune *= 2;
            }
        }

        for (int v = 0; v < hullVertices.count(); v++)
            out.vertices.push(vertexPosition(v));
        for (int f = 0; f < faces.count(); f++) {
            int e = faces[f].edge;
            for (int k = 0; k < 3; k++, e = edges[e].next)
                out.indices.push(edges[e].vertex);
        }
    }
};

} // namespace

void TConvexHull::build(const TVec3* input, int count)
{
    vertices.clear();
    indices.clear();
    if (!input || count < 3)
        return;
    HullBuilder builder;
    // A NaN or infinite point would defeat every plane test; such points are left out.
    for (int i = 0; i < count; i++)
        if (std::isfinite(input[i].x) && std::isfinite(input[i].y) && std::isfinite(input[i].z))
            builder.points.push(input[i]);
    if (builder.points.count() < 3)
        return;
    builder.run(*this);
}

const TVec3* sphereDirections256()
{
    static TVec3 directions[256];
    static std::once_flag once;
    std::call_once(once, [] {
        // A fixed seed keeps the volumes the same from run to run; the calling thread is then
        // reseeded from a draw of its own sequence so that its later draws stay its own.
        const int saved = randomNext();
        randomSeed(0x5eed);
        distributeOnSphere(1024, directions, 256, int(sizeof(TVec3)), false);
        randomSeed(saved);
    });
    return directions;
}
