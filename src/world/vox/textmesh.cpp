/*
 * Turns the text of a mesh into indexed triangles in two stages. The stream form of read walks the
 * lines, appending elements to the input lists and passing face lines to readFace, which maps
 * their vertices to shared output numbers. finish then expands those numbers into the out arrays
 * without consuming the input, so it can run again as more lines arrive. Both stages share the
 * reader's member lists, which is why read empties them before it starts.
 */
#include "world/vox/textmesh.h"

#include <algorithm>
#include <cstdlib>

#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tstream.h"

namespace {

// The kind letters noted in the field order: 'v' position, 'n' normal, 't' texture coordinate.
constexpr char kPosition = 'v', kNormal = 'n', kTexCoord = 't';

// Packs the three indices into one map key, 21 bits apiece. The shift by one turns an absent index
// into 0, so position 0, no normal and texture coordinate 2 pack as 1, 0 and 3.
uint64_t vertexKey(int32_t position, int32_t normal, int32_t texCoord)
{
    // Each index is -1 or below kMaxElements: shifted by one it fits in 21 bits.
    return uint64_t(position + 1) | uint64_t(normal + 1) << 21 | uint64_t(texCoord + 1) << 42;
}

} // namespace

// Leaves the out arrays alone; callers that need them empty clear them themselves. Resetting the
// count is enough to forget the field order, since entries past it are not read.
void TextMeshReader::clearInput()
{
    positions.clear();
    normals.clear();
    texCoords.clear();
    vertexMap.clear();
    vertices.clear();
    faceIndices.clear();
    mFieldKindCount = 0;
}

bool TextMeshReader::read(const TString& path, float scaleFactor)
{
    TFileInputStream file;
    if (!file.open(path)) {
        // A file that cannot be opened reads as empty.
        scale = scaleFactor;
        clearInput();
        outPositions.clear();
        outNormals.clear();
        outIndices.clear();
        return true;
    }
    return read(file, scaleFactor, path);
}

bool TextMeshReader::read(TInputStream& in, float scaleFactor, const TString& name)
{
    scale = scaleFactor;
    clearInput();
    int32_t lineNumber = 0;
    bool ok = true;
    while (ok && !in.atEnd() && !in.hasError()) {
        const TString line = in.readLine();
        lineNumber++;
        const TString kind = line.word(0);
        // Records a kind only at its first line. With three possible letters the array of three
        // cannot overflow.
        auto note = [&](char k) {
            for (int i = 0; i < mFieldKindCount; i++)
                if (mFieldKinds[i] == k)
                    return;
            mFieldKinds[mFieldKindCount++] = k;
        };
        // Tested before each push, so a list can reach kMaxElements but not pass it, which keeps
        // its indices within the key's 21 bits.
        auto full = [&](int32_t count) {
            if (count < kMaxElements)
                return false;
            TLog::printf(LOG_ERROR, "Mesh %s: more than %d elements of one kind at line %d", name.c_str(),
                         kMaxElements, lineNumber);
            return true;
        };
        if (kind == "v") {
            note(kPosition);
            if (full(positions.count()))
                ok = false;
            else
                positions.push(TVec3(float(atof(line.word(1).c_str())), float(atof(line.word(2).c_str())),
                                     float(atof(line.word(3).c_str()))));
        } else if (kind == "vn") {
            note(kNormal);
            if (full(normals.count()))
                ok = false;
            else
                normals.push(TVec3(float(atof(line.word(1).c_str())), float(atof(line.word(2).c_str())),
                                   float(atof(line.word(3).c_str()))));
        } else if (kind == "vt") {
            note(kTexCoord);
            if (full(texCoords.count()))
                ok = false;
            else
                texCoords.push(TVec2(float(atof(line.word(1).c_str())), float(atof(line.word(2).c_str()))));
        } else if (kind == "f") {
            ok = readFace(line, name, lineNumber);
        } else if (kind == "o") {
            // The input lists are kept here, because face indices count from the start of the
            // file; the next finish rebuilds the earlier faces together with the new ones.
            finish();
        }
    }
    // A refused face may already have added some vertices and indices, and an earlier "o" line may
    // have built results, so both input and output are dropped.
    if (!ok) {
        clearInput();
        outPositions.clear();
        outNormals.clear();
        outIndices.clear();
        return false;
    }
    finish();
    return true;
}

bool TextMeshReader::readFace(const TString& line, const TString& name, int32_t lineNumber)
{
    for (int32_t w = 1;; w++) {
        const TString word = line.word(w);
        if (word.isEmpty())
            break;
        // Up to three fields split at the first two slashes; an absent or empty field is -1.
        int32_t fields[3] = {-1, -1, -1};
        const int32_t length = int32_t(word.length());
        int32_t start = 0;
        // For "7//3" the fields become 6, -1 and 2: file indices start at 1, stored ones at 0. A
        // written 0 also becomes -1 and so counts as absent.
        for (int f = 0; f < 3 && start <= length; f++) {
            int32_t end = f < 2 ? word.find("/", start) : -1;
            if (end < 0)
                end = length;
            // Numbers beyond the lists are refused below; atol's clamp keeps them out of range.
            if (end > start)
                fields[f] = int32_t(std::clamp<long>(atol(word.substring(start, end).c_str()), -kMaxElements,
                                                     kMaxElements + 1)) - 1;
            if (end >= length)
                break;
            start = end + 1;
        }
        int32_t position = -1, normal = -1, texCoord = -1;
        // Fields beyond the kinds seen so far are ignored. A face ahead of the first "v" line gets
        // no position and is refused.
        for (int f = 0; f < 3 && f < mFieldKindCount; f++) {
            if (mFieldKinds[f] == kPosition)
                position = fields[f];
            else if (mFieldKinds[f] == kNormal)
                normal = fields[f];
            else
                texCoord = fields[f];
        }
        // Every index must name an element read before (relative, negative indices included
        // in what is refused): a forged face must not reach past the lists.
        const bool valid = position >= 0 && position < positions.count() && normal >= -1 &&
                           normal < normals.count() && texCoord >= -1 && texCoord < texCoords.count();
        if (!valid) {
            TLog::printf(LOG_ERROR, "Mesh %s: line %d names a vertex the file does not have (\"%s\")", name.c_str(),
                         lineNumber, word.c_str());
            return false;
        }
        const uint64_t key = vertexKey(position, normal, texCoord);
        int32_t output;
        if (const int32_t* known = vertexMap.findValue(key)) {
            output = *known;
        } else {
            // The number is the vertex's place in the list; finish emits positions in that order,
            // so it serves directly as a triangle index.
            output = vertices.count();
            vertices.push(Vertex{position, normal, texCoord, output});
            vertexMap.insert(key, output);
        }
        faceIndices.push(output);
    }
    faceIndices.push(-1);
    return true;
}

void TextMeshReader::finish()
{
    if (faceIndices.isEmpty())
        return;
    TLog::printf(LOG_INFO, "%d %d %d", positions.count(), normals.count(), texCoords.count());
    TArray<TVec3> builtPositions, builtNormals;
    TArray<int32_t> builtIndices;
    builtPositions.reserve(vertices.count());
    for (const Vertex& v : vertices) {
        // The offset is added after scaling, so it is in output units.
        builtPositions.push(positions[v.position] * scale + offset);
        // Once the file has normals, each vertex gets an entry, a default one if it named none, so
        // normals stay parallel to positions.
        if (!normals.isEmpty())
            builtNormals.push(v.normal >= 0 ? normals[v.normal] : TVec3());
    }
    int32_t faceStart = 0;
    for (int32_t i = 0; i < faceIndices.count(); i++) {
        // Reaching -1 at i means the face occupies faceStart up to i - 1. For 0 1 2 3 -1 the fan
        // gives 0 1 2 and 0 2 3, and the next face starts at 5.
        if (faceIndices[i] != -1)
            continue;
        // A fan from the face's first vertex; fewer than three vertices make no triangle.
        for (int32_t k = faceStart + 1; k + 1 < i; k++) {
            builtIndices.push(faceIndices[faceStart]);
            builtIndices.push(faceIndices[k]);
            builtIndices.push(faceIndices[k + 1]);
        }
        faceStart = i + 1;
    }
    // Assigning replaces the previous results, so repeated calls do not duplicate triangles.
    outPositions = builtPositions;
    outNormals = builtNormals;
    outIndices = builtIndices;
}
