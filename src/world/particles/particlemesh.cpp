// The particles' render mesh. Once per drawn frame each system lists the particles in front of
// the camera (thinned by the particle-density option), sorts them nearest first and turns each
// into a low pyramid whose apex stands one radius toward the viewer, so that lighting shades it
// like a small sphere. Positions, colours and sizes are blended between the last two simulated
// updates, so particles move smoothly at any frame rate; fast particles stretch along their
// motion; the vertices also carry where the particle was drawn last frame, for motion vectors.
// The lists are built on the calling thread, the vertices by range jobs.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tlib/base/tjobs.h"
#include "world/particles/particlesystem.h"

namespace {

constexpr int kVerticesPerParticle = 5;
constexpr int kIndicesPerParticle = 12;
constexpr uint32_t kFan[kIndicesPerParticle] = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1};
// Apex, then the corners counter-clockwise seen from the front.
const TVec3 kOffsets[kVerticesPerParticle] = {
    TVec3(0.0f, 0.0f, 1.0f), TVec3(-1.0f, -1.0f, 0.0f), TVec3(1.0f, -1.0f, 0.0f),
    TVec3(1.0f, 1.0f, 0.0f), TVec3(-1.0f, 1.0f, 0.0f),
};
// Particles a mesh job writes at most.
constexpr int32_t kParticlesPerJob = 1024;

struct VertexRecord {
    float position[3];
    float positionOld[3];
    float normal[3];
    float texCoord[2];
    float colour[4];
    float emissive;
    float index;
    float radius;
};
static_assert(sizeof(VertexRecord) == 72, "the vertex record matches the mesh format");

float lerpf(float a, float b, float t)
{
    return a + (b - a) * t;
}

float clamp01(float v)
{
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

uint32_t depthKey(float depth)
{
    uint32_t bits;
    std::memcpy(&bits, &depth, 4);
    return bits;
}

// The particle's frame: X and Y span its quad, Z is the quad's normal.
struct Frame {
    TVec3 x, y, z;
    TVec3 operator()(const TVec3& v) const { return x * v.x + y * v.y + z * v.z; }
};

} // namespace

class ParticleMeshJob : public TJobManager::Job {
public:
    ParticleMeshJob(ParticleSystem* system, int32_t begin, int32_t end, const ParticleMeshFrame& frame)
        : Job("ParticleSystem::MeshGenerationTask"), mSystem(system), mBegin(begin), mEnd(end), mFrame(frame)
    {
    }
    void run() override { mSystem->generateMesh(mBegin, mEnd, mFrame); }

private:
    ParticleSystem* mSystem;
    int32_t mBegin, mEnd;
    ParticleMeshFrame mFrame;
};

class ParticleMeshJobs {
public:
    TJobManager::JobGroup<ParticleMeshJob> group;
};

void ParticleSystem::initRenderMesh()
{
    TVertexFormat& f = mRenderMesh.format;
    f.addAttribute("aPosition", TVertexFormat::kFloat, 3);
    f.addAttribute("aPositionOld", TVertexFormat::kFloat, 3);
    f.addAttribute("aNormal", TVertexFormat::kFloat, 3);
    f.addAttribute("aTexCoord", TVertexFormat::kFloat, 2);
    f.addAttribute("aColor", TVertexFormat::kFloat, 4);
    f.addAttribute("aEmissive", TVertexFormat::kFloat, 1);
    f.addAttribute("aIndex", TVertexFormat::kFloat, 1);
    f.addAttribute("aRadius", TVertexFormat::kFloat, 1);
    mRenderMesh.vertices.init(4096, &f, true, false);
    mRenderMesh.indices.reset(4096, true, false);
}

void ParticleSystem::radixSortDrawList(TArray<ParticleDrawEntry>& list, TArray<ParticleDrawEntry>& scratch)
{
    const int32_t n = list.count();
    if (n < 2)
        return;
    scratch.resize(n);
    ParticleDrawEntry* from = list.data();
    ParticleDrawEntry* to = scratch.data();
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t counts[256] = {};
        for (int32_t i = 0; i < n; i++)
            counts[(depthKey(from[i].depth) >> shift) & 0xFF]++;
        // A byte every key shares leaves the order as it is.
        if (counts[(depthKey(from[0].depth) >> shift) & 0xFF] == uint32_t(n))
            continue;
        uint32_t start = 0;
        for (uint32_t& c : counts) {
            const uint32_t k = c;
            c = start;
            start += k;
        }
        for (int32_t i = 0; i < n; i++)
            to[counts[(depthKey(from[i].depth) >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != list.data())
        std::memcpy(static_cast<void*>(list.data()), from, sizeof(ParticleDrawEntry) * size_t(n));
}

void ParticleSystem::buildDrawList(const TVec3& camera, const TVec3& forward, int density)
{
    const Density d = this->density(density);
    const int32_t thinning = int32_t(d.thinning * 10.0f);
    mDrawList.clear();
    for (int32_t i = 0; i < mParticles.count(); i++) {
        const Particle& p = mParticles[i];
        const float depth = (p.position - camera).dot(forward);
        // Also drops a NaN depth, which the radix sort could not place.
        if (!(depth > 0.0f))
            continue;
        if (thinning != 10 && (thinning <= 0 || i % thinning == 0))
            continue;
        if (p.age > d.lifeCutoff * p.lifetime)
            continue;
        mDrawList.push(ParticleDrawEntry{depth, i});
    }
    radixSortDrawList(mDrawList, mDrawListScratch);

    const uint32_t listed = uint32_t(mDrawList.count());
    TVertexData& v = mRenderMesh.vertices;
    if (v.capacity < kVerticesPerParticle * listed)
        v.reserve(2 * kVerticesPerParticle * listed);
    v.count = kVerticesPerParticle * listed;
    mRenderMesh.indices.resize(kIndicesPerParticle * listed);
}

void ParticleSystem::generateMesh(int32_t begin, int32_t end, const ParticleMeshFrame& frame)
{
    end = std::min(end, mDrawList.count());
    auto* vertices = reinterpret_cast<VertexRecord*>(mRenderMesh.vertices.data);
    uint32_t* indices = mRenderMesh.indices.items;
    const bool fluidLook = (mMode & kModeFluid) && !(mMode & kModeFine);
    for (int32_t k = begin; k < end; k++) {
        const int32_t i = mDrawList[k].index;
        Particle& p = mParticles[i];
        const ParticleSpawnParams& s = mSettings[i];

        // 1. The tile's cell of the 4 × 4 atlas, rows from the image's top.
        const int32_t tile = std::clamp(int32_t(p.tile), 0, 15);
        const float left = 0.25f * float(tile % 4), top = 0.25f * float(tile / 4);
        const float uv[kVerticesPerParticle][2] = {{left + 0.125f, top + 0.125f}, {left, top + 0.25f},
                                                    {left + 0.25f, top + 0.25f}, {left + 0.25f, top},
                                                    {left, top}};
        // 2. Dense smoke swells and thins out; packed smoke is drawn as it is.
        float grow = 1.0f, alphaLimit = 1.0f;
        if (fluidLook) {
            const float a = clamp01((p.density - 1.0f) / 4.0f);
            grow = 2.5f * (1.0f - a) + a;
            alphaLimit = a;
        }
        // 3. Between the last two updates.
        TVec3 position = p.position;
        TColor colour = p.color;
        float radius = p.radius, emissive = p.emissive, age = p.age, rotation = p.rotation;
        if (p.stepsSincePrevious == 1 || p.stepsSincePrevious == 2) {
            const float g = p.stepsSincePrevious == 1 ? frame.interpolation : 0.5f + 0.5f * frame.interpolation;
            position = p.previousPosition + (p.position - p.previousPosition) * g;
            colour = TColor(lerpf(p.previousColor.r, p.color.r, g), lerpf(p.previousColor.g, p.color.g, g),
                            lerpf(p.previousColor.b, p.color.b, g), lerpf(p.previousColor.a, p.color.a, g));
            radius = lerpf(p.previousRadius, p.radius, g);
            emissive = lerpf(p.previousEmissive, p.emissive, g);
            age = lerpf(p.previousAge, p.age, g);
            rotation = lerpf(p.previousRotation, p.rotation, g);
        }
        const float drawnRadius = radius * grow;
        colour.a = std::min(colour.a, alphaLimit);
        // 4. The motion since the particle was last drawn.
        const TVec3 moved = position - p.renderedPosition;
        p.renderedPosition = position;

        // 5. Flat particles lie with their normal up; the others face the camera.
        Frame q;
        if (s.orientation == 2) {
            q = {TVec3(1.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f), TVec3(0.0f, 1.0f, 0.0f)};
        } else {
            q.z = normalizedOr(frame.camera - position, -frame.forward);
            q.x = normalizedOr(TVec3(0.0f, 1.0f, 0.0f).cross(q.z), TVec3(1.0f, 0.0f, 0.0f));
            q.y = q.z.cross(q.x);
        }
        const float c = std::cos(rotation), sn = std::sin(rotation);
        const TVec3 x = q.x * c + q.y * sn, y = q.y * c - q.x * sn;
        q.x = x;
        q.y = y;

        // 6, 7. Positions and normals.
        TVec3 at[kVerticesPerParticle], normals[kVerticesPerParticle];
        float bulge = 1.0f;
        if (mMode & kModeFluid)
            bulge = 1.0f + 2.0f * clamp01((p.density - 1.0f) / 4.0f);
        for (int v = 0; v < kVerticesPerParticle; v++) {
            at[v] = position + q(kOffsets[v] * drawnRadius);
            if (s.normalUp)
                normals[v] = TVec3(0.0f, 1.0f, 0.0f);
            else if (s.flat || v == 0)
                normals[v] = q.z;
            else
                normals[v] = q(normalize(TVec3(kOffsets[v].x, kOffsets[v].y, bulge)));
        }
        if (s.flat)
            at[0] = position;
        // 8. Corners ahead of the motion are pulled forward, those behind it backward.
        const float speed = p.velocity.length();
        if (speed > 0.5f) {
            const float u = p.lifetime > 0.0f ? clamp01(age / p.lifetime) : 1.0f;
            const float sigma = s.stretch.at(u) * 0.5f;
            const TVec3 direction = p.velocity * (1.0f / speed);
            for (int v = 1; v < kVerticesPerParticle; v++)
                at[v] += p.velocity * (frame.stepLength * sigma * direction.dot(q(kOffsets[v])));
        }

        // 9. The five vertices and the fan.
        VertexRecord* out = vertices + size_t(k) * kVerticesPerParticle;
        for (int v = 0; v < kVerticesPerParticle; v++) {
            VertexRecord& r = out[v];
            const TVec3 old = at[v] - moved;
            r = VertexRecord{{at[v].x, at[v].y, at[v].z},
                             {old.x, old.y, old.z},
                             {normals[v].x, normals[v].y, normals[v].z},
                             {uv[v][0], uv[v][1]},
                             {colour.r, colour.g, colour.b, colour.a},
                             emissive,
                             float(i),
                             drawnRadius};
        }
        const uint32_t first = uint32_t(k) * kVerticesPerParticle;
        uint32_t* fan = indices + size_t(k) * kIndicesPerParticle;
        for (int j = 0; j < kIndicesPerParticle; j++)
            fan[j] = first + kFan[j];
    }
}

void ParticleManager::submitMeshTasks(const ParticleMeshFrame& drawn)
{
    // The blend of the last update's frame, which a short frame keeps from the frame before.
    ParticleMeshFrame frame = drawn;
    if (mInterpolation >= 0.0f)
        frame.interpolation = clampf(mInterpolation, 0.0f, 1.0f);
    waitMeshJobs();
    if (!mMeshJobs)
        mMeshJobs = new ParticleMeshJobs();
    TJobManager::JobGroup<ParticleMeshJob>& group = mMeshJobs->group;
    group.clear();
    const bool jobs = TJobManager::instanceSlot() != nullptr;
    for (ParticleSystem* s : mSystems) {
        s->buildDrawList(frame.camera, frame.forward, frame.density);
        const int32_t n = s->drawList().count();
        if (!jobs) {
            s->generateMesh(0, n, frame);
            continue;
        }
        for (int32_t begin = 0; begin < n; begin += kParticlesPerJob)
            group.add(new ParticleMeshJob(s, begin, std::min(n, begin + kParticlesPerJob), frame));
    }
    group.submit();
}

void ParticleManager::waitMeshJobs()
{
    if (mMeshJobs)
        mMeshJobs->group.wait();
}

void ParticleManager::deleteMeshJobs()
{
    waitMeshJobs();
    delete mMeshJobs;
    mMeshJobs = nullptr;
}
