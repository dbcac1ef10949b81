#!/usr/bin/env python3
"""An independent reader for the .vox writer test: walks the chunks of the files it is given with
nothing but the standard library and prints what it found, one fact per line:

    file <name>                    before each file's lines
    model <x> <y> <z> <voxels>     per model, in file order
    colours <n>                    colours of the palette chunk
    nodes <transforms> <groups> <shapes>
    voxels <total>

A dense-grid chunk is inflated with zlib and its non-zero bytes counted. Exits 1 on any
structural fault of any file (bad magic, a chunk running past its parent, a voxel outside its model)."""
import struct
import sys
import zlib


def fail(why):
    print("error " + why)
    sys.exit(1)


def main(path):
    data = open(path, "rb").read()
    if len(data) < 20 or data[:4] != b"VOX " or data[8:12] != b"MAIN":
        fail("no VOX header or MAIN chunk")
    main_content, main_children = struct.unpack_from("<ii", data, 12)
    if main_content != 0 or 20 + main_children != len(data):
        fail("MAIN sizes do not match the file")
    models, colours, kinds = [], 0, {"nTRN": 0, "nGRP": 0, "nSHP": 0}
    pos = 20
    while pos < len(data):
        if pos + 12 > len(data):
            fail("chunk header cut off")
        cid = data[pos:pos + 4].decode("ascii", "replace")
        n, m = struct.unpack_from("<ii", data, pos + 4)
        body = data[pos + 12:pos + 12 + n]
        if n < 0 or m != 0 or len(body) != n:
            fail("chunk %s has bad sizes" % cid)
        pos += 12 + n
        if cid == "SIZE":
            models.append(list(struct.unpack_from("<iii", body)) + [0])
        elif cid == "XYZI":
            (count,) = struct.unpack_from("<i", body)
            if 4 + 4 * count != n:
                fail("voxel count does not match the chunk")
            sx, sy, sz = models[-1][:3]
            records = body[4:]
            if count and (max(records[0::4]) >= sx or max(records[1::4]) >= sy or max(records[2::4]) >= sz):
                fail("voxel outside its model")
            models[-1][3] += count
        elif cid == "SKCZ":
            sx, sy, sz = struct.unpack_from("<iii", body)
            grid = zlib.decompressobj().decompress(body[12:])
            if len(grid) != sx * sy * sz or [sx, sy, sz] != models[-1][:3]:
                fail("dense grid does not match its model")
            models[-1][3] += sx * sy * sz - grid.count(0)
        elif cid == "RGBA":
            colours = n // 4
        elif cid in kinds:
            kinds[cid] += 1
    for sx, sy, sz, count in models:
        print("model %d %d %d %d" % (sx, sy, sz, count))
    print("colours %d" % colours)
    print("nodes %d %d %d" % (kinds["nTRN"], kinds["nGRP"], kinds["nSHP"]))
    print("voxels %d" % sum(mm[3] for mm in models))


if __name__ == "__main__":
    # One run for all files: starting the interpreter costs more than walking a file.
    for name in sys.argv[1:]:
        print("file " + name.rsplit("/", 1)[-1])
        main(name)
