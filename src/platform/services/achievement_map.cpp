// Reading the achievement map file: the enciphered twin first, as shipped builds carry only that.
#include "platform/services/achievement_map.h"

#include <cstring>

#include "tlib/base/tcompressed.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/txml.h"

// Loads the ids of one store platform from the XML map into a hash map keyed by the game's
// achievement names. One reader walks two levels, achievements and then their platform columns, so
// each successful enter into an achievement needs its leave before the walk moves on. Failures
// return false before the walk starts, which leaves the caller's map alone.
const char* const kAchievementMapPath = "data/achievement_platform_map.xml";

namespace {

bool isKnownColumn(const char* column)
{
    static const char* const kColumns[] = {"steamAchievementId", "xboxAchievementId", "ps4TrophyId", "ps5TrophyId"};
    for (const char* known : kColumns)
        if (strcmp(column, known) == 0)
            return true;
    return false;
}

// The map lists a few hundred achievements at most; anything far larger is not a map.
constexpr uint32_t kMaxMapBytes = 4u << 20;

bool parseFile(TFileInputStream& in, TXmlReader& xml)
{
    const uint32_t size = in.getSize();
    // The cap of 4194304 bytes also keeps the cast to int below from overflowing.
    if (size > kMaxMapBytes)
        return false;
    return xml.parse(in, int(size));
}

} // namespace

bool loadAchievementMap(const char* column, AchievementMap& map, const TString& path)
{
    if (!column || !isKnownColumn(column))
        return false;
    TXmlReader xml;
    EncryptedFileInputStream twin;
    TFileInputStream plain;
    bool parsed = false;
    // Once the twin opens, its result is final: if it does not parse, the plain file is not tried.
    if (twin.open(path + ".skv"))
        parsed = parseFile(twin, xml);
    else if (plain.open(path))
        parsed = parseFile(plain, xml);
    else
        return false;
    if (!parsed) {
        TLog::printf(LOG_ERROR, "The achievement map %s is not valid XML: %s", path.c_str(), xml.getError().c_str());
        return false;
    }
    xml.rewind();
    if (!xml.isValid())
        return false;
    // A root without children is a valid, empty map: success with nothing added.
    if (!xml.enter())
        return true;
    for (; xml.isValid(); xml.next()) {
        const TString name = xml.getAttributeValue(0);
        if (!xml.enter())
            continue;
        for (; xml.isValid(); xml.next()) {
            if (xml.getName() != column)
                continue;
            AchievementIds ids;
            ids.platformId = xml.getValue();
            ids.progress = xml.getAttributeValue(0) == "1";
            map.set(name, ids);
            // Only the first matching column of an achievement counts.
            break;
        }
        xml.leave();
    }
    return true;
}
