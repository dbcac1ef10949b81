// Helpers of the voxel asset tests: a byte builder for .vox files (the files with palette notes
// and the compressed own chunk exist nowhere else), scratch files and the real sample folder.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "../support/test_data.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmath.h"
#include "tlib/base/tstring.h"
#include "world/entity/voxelobject.h"

// Builds a .vox file: "VOX " 150, then MAIN with every added chunk as its child.
class VoxBytes {
public:
    std::vector<uint8_t> content; // the content of the chunk being built

    VoxBytes& i32(int32_t v)
    {
        uint8_t b[4];
        memcpy(b, &v, 4);
        content.insert(content.end(), b, b + 4);
        return *this;
    }
    VoxBytes& bytes(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        content.insert(content.end(), b, b + n);
        return *this;
    }
    VoxBytes& str(const std::string& s)
    {
        i32(int32_t(s.size()));
        return bytes(s.data(), s.size());
    }
    VoxBytes& dict(const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        i32(int32_t(pairs.size()));
        for (auto& p : pairs)
            str(p.first).str(p.second);
        return *this;
    }
    // Closes the chunk under construction with this id.
    VoxBytes& chunk(const char* id)
    {
        appendChunk(id, content);
        content.clear();
        return *this;
    }
    // Common chunks.
    VoxBytes& size(int32_t x, int32_t y, int32_t z) { return i32(x).i32(y).i32(z).chunk("SIZE"); }
    VoxBytes& xyzi(const std::vector<std::array<uint8_t, 4>>& voxels)
    {
        i32(int32_t(voxels.size()));
        for (auto& v : voxels)
            bytes(v.data(), 4);
        return chunk("XYZI");
    }
    VoxBytes& transform(int32_t id, int32_t child, const std::string& name, const std::string& r, const std::string& t)
    {
        i32(id);
        if (name.empty())
            dict({});
        else
            dict({{"_name", name}});
        i32(child).i32(-1).i32(0).i32(1);
        std::vector<std::pair<std::string, std::string>> frame;
        if (!r.empty())
            frame.push_back({"_r", r});
        if (!t.empty())
            frame.push_back({"_t", t});
        return dict(frame).chunk("nTRN");
    }
    VoxBytes& group(int32_t id, const std::vector<int32_t>& children)
    {
        i32(id).dict({}).i32(int32_t(children.size()));
        for (int32_t c : children)
            i32(c);
        return chunk("nGRP");
    }
    VoxBytes& shape(int32_t id, int32_t model) { return i32(id).dict({}).i32(1).i32(model).dict({}).chunk("nSHP"); }

    // The whole file.
    std::vector<uint8_t> file() const
    {
        std::vector<uint8_t> out = {'V', 'O', 'X', ' ', 150, 0, 0, 0, 'M', 'A', 'I', 'N', 0, 0, 0, 0};
        int32_t children = int32_t(mChunks.size());
        out.insert(out.end(), reinterpret_cast<uint8_t*>(&children), reinterpret_cast<uint8_t*>(&children) + 4);
        out.insert(out.end(), mChunks.begin(), mChunks.end());
        return out;
    }

private:
    void appendChunk(const char* id, const std::vector<uint8_t>& c)
    {
        mChunks.insert(mChunks.end(), id, id + 4);
        int32_t n = int32_t(c.size()), zero = 0;
        mChunks.insert(mChunks.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 4);
        mChunks.insert(mChunks.end(), reinterpret_cast<uint8_t*>(&zero), reinterpret_cast<uint8_t*>(&zero) + 4);
        mChunks.insert(mChunks.end(), c.begin(), c.end());
    }
    std::vector<uint8_t> mChunks;
};

// A scratch folder of this test program.
inline std::string voxScratchFolder()
{
    const char* root = getenv("SKV_TEST_ROOT");
    std::string dir = std::string(root ? root : "/tmp") + "/vox";
    std::string cmd = "mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        return "/tmp";
    return dir;
}

inline std::string writeScratchFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::string path = voxScratchFolder() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// The folder of real sample models: $SKV_TESTDATA/vox, else shared/testdata/vox beside the
// checkout, else the demo level's models (real models of the same collection, in the checkout),
// so that a checkout without the shared folder still tests real files.
inline std::string sampleVoxFolder()
{
    return testDataFolder("vox");
}

// How many models the sample folder holds at least: the shared set's 20 and more, or the demo
// level's five when the shared folder is missing. A folder with fewer lost models on the way.
inline int leastSampleModels(const std::string& folder)
{
    return folder == sourceFolder() + "/data/level/demo" ? 5 : 20;
}

// Runs a shell command and returns what it printed; `status` gets its exit status (-1 when it
// did not start).
inline std::string runCommand(const std::string& command, int* status)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        *status = pclose(p);
    } else
        *status = -1;
    return out;
}

// What loadVoxObjects hands back, freed at the end of the test.
struct Loaded {
    TArray<VoxelObject*> grids;
    TArray<TTransform> placements;
    TArray<TString> names;
    ~Loaded()
    {
        for (VoxelObject* g : grids)
            destroyVoxelObject(g);
    }
};
