// TrueType fonts written by tests: outlines of as many points and components as a case needs,
// mapped to code points through a format 12 character map, with the tables the font reader
// requires (head, hhea, maxp, hmtx, loca, glyf, cmap). Hostile forms are a few lines each:
//
//   TrueTypeWriter font;
//   const uint16_t star = font.addStar(60000);          // one contour of 60,000 points
//   font.map('B', star);
//   font.map('A', font.addComposite(star, 255));        // that contour placed 255 times
//   const std::string bytes = font.bytes();
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TrueTypeWriter {
public:
    // Units per em, and the box every glyph of the writer fits in.
    static constexpr int kEm = 2048;
    static constexpr int kSide = 1400;

    TrueTypeWriter() { glyphs.push_back(std::string()); } // glyph 0: the missing glyph, empty

    // One closed contour of `points` on-curve points around the box's centre, alternately on
    // two circles (a star): every point a vertex of the outline.
    uint16_t addStar(int points)
    {
        std::string data;
        putS16(data, 1);                                  // one contour
        putS16(data, 0), putS16(data, 0), putS16(data, kSide), putS16(data, kSide);
        putU16(data, uint16_t(points - 1));               // its last point
        putU16(data, 0);                                  // no instructions
        // Every flag "on curve, 16-bit deltas": one flag and repeats of 255.
        for (int left = points; left > 0;) {
            const int run = left > 256 ? 256 : left;
            data.push_back(char(run > 1 ? 0x01 | 0x08 : 0x01));
            if (run > 1)
                data.push_back(char(run - 1));
            left -= run;
        }
        std::vector<std::pair<int, int>> at;
        for (int i = 0; i < points; i++) {
            const double angle = 2.0 * 3.14159265358979 * i / points;
            const double r = (i % 2 ? 0.40 : 0.48) * kSide;
            at.push_back({int(kSide / 2 + r * std::cos(angle)), int(kSide / 2 + r * std::sin(angle))});
        }
        int last = 0;
        for (const auto& p : at)
            putS16(data, int16_t(p.first - last)), last = p.first;
        last = 0;
        for (const auto& p : at)
            putS16(data, int16_t(p.second - last)), last = p.second;
        glyphs.push_back(data);
        return uint16_t(glyphs.size() - 1);
    }

    // A glyph of `times` components, each the glyph `part` placed where it is.
    uint16_t addComposite(uint16_t part, int times)
    {
        std::string data;
        putS16(data, -1);
        putS16(data, 0), putS16(data, 0), putS16(data, kSide), putS16(data, kSide);
        for (int i = 0; i < times; i++) {
            const uint16_t flags = 0x0001 | 0x0002 | (i + 1 < times ? 0x0020 : 0); // 16-bit offsets, more
            putU16(data, flags);
            putU16(data, part);
            putS16(data, 0), putS16(data, 0);
        }
        glyphs.push_back(data);
        return uint16_t(glyphs.size() - 1);
    }

    void map(uint32_t codePoint, uint16_t glyph) { cmap.push_back({codePoint, glyph}); }

    // The font file; code points must have been mapped in ascending order.
    std::string bytes() const
    {
        std::string glyf, loca;
        for (const std::string& g : glyphs) {
            putU32(loca, uint32_t(glyf.size()));
            glyf += g;
            while (glyf.size() % 4)
                glyf.push_back('\0');
        }
        putU32(loca, uint32_t(glyf.size()));

        std::string head;
        putU32(head, 0x00010000), putU32(head, 0x00010000), putU32(head, 0), putU32(head, 0x5F0F3CF5);
        putU16(head, 0), putU16(head, kEm);
        head += std::string(16, '\0');                   // created, modified
        putS16(head, 0), putS16(head, 0), putS16(head, kSide), putS16(head, kSide);
        putU16(head, 0), putU16(head, 8), putS16(head, 2);
        putS16(head, 1);                                  // long loca
        putS16(head, 0);
        std::string hhea;
        putU32(hhea, 0x00010000);
        putS16(hhea, kSide), putS16(hhea, kSide - kEm), putS16(hhea, 0);
        putU16(hhea, kSide);
        for (int i = 0; i < 11; i++)
            putS16(hhea, 0);
        putU16(hhea, uint16_t(glyphs.size()));            // every glyph has a long metric
        std::string hmtx;
        for (size_t i = 0; i < glyphs.size(); i++)
            putU16(hmtx, kSide), putS16(hmtx, 0);
        std::string maxp;
        putU32(maxp, 0x00005000), putU16(maxp, uint16_t(glyphs.size()));
        std::string cmapTable;
        putU16(cmapTable, 0), putU16(cmapTable, 1);
        putU16(cmapTable, 3), putU16(cmapTable, 10), putU32(cmapTable, 12);
        putU16(cmapTable, 12), putU16(cmapTable, 0);
        putU32(cmapTable, uint32_t(16 + 12 * cmap.size())), putU32(cmapTable, 0), putU32(cmapTable, uint32_t(cmap.size()));
        for (const auto& m : cmap)
            putU32(cmapTable, m.first), putU32(cmapTable, m.first), putU32(cmapTable, m.second);

        const std::vector<std::pair<const char*, const std::string*>> tables = {
            {"cmap", &cmapTable}, {"glyf", &glyf}, {"head", &head}, {"hhea", &hhea},
            {"hmtx", &hmtx},      {"loca", &loca}, {"maxp", &maxp}};
        std::string out;
        putU32(out, 0x00010000);
        putU16(out, uint16_t(tables.size())), putU16(out, 0), putU16(out, 0), putU16(out, 0);
        uint32_t offset = uint32_t(12 + 16 * tables.size());
        std::string body;
        for (const auto& t : tables) {
            out.append(t.first, 4);
            putU32(out, 0), putU32(out, offset + uint32_t(body.size())), putU32(out, uint32_t(t.second->size()));
            body += *t.second;
            while (body.size() % 4)
                body.push_back('\0');
        }
        return out + body;
    }

private:
    static void putU16(std::string& s, uint16_t v) { s.push_back(char(v >> 8)), s.push_back(char(v)); }
    static void putS16(std::string& s, int v) { putU16(s, uint16_t(int16_t(v))); }
    static void putU32(std::string& s, uint32_t v) { putU16(s, uint16_t(v >> 16)), putU16(s, uint16_t(v)); }

    std::vector<std::string> glyphs;
    std::vector<std::pair<uint32_t, uint16_t>> cmap;
};
