// A flat grey progressive JPEG of many scans, the form of a decode bomb that its header cannot
// show: libjpeg's own progression, then its last refinement scan (a few bytes of end-of-band
// runs that still walk every block) repeated before the end marker. Each repeat costs the
// decoder a pass over the image while the file grows by a few bytes. Needs libjpeg.
#pragma once

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

inline std::vector<uint8_t> progressiveJpeg(int side, int scans)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = side;
    cinfo.image_height = side;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    const int own = cinfo.num_scans;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(side), 128);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> file(mem, mem + memSize);
    free(mem);
    size_t lastScan = 0;
    for (size_t at = 0; at + 1 < file.size(); at++)
        if (file[at] == 0xFF && file[at + 1] == 0xDA)
            lastScan = at;
    const std::vector<uint8_t> scan(file.begin() + long(lastScan), file.end() - 2);
    std::vector<uint8_t> out(file.begin(), file.end() - 2);
    for (int i = own; i < scans; i++)
        out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}
