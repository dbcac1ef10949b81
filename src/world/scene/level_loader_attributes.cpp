// The bounds on what the attributes of level XML may hold. Spawned content is bounded only in
// its whole length (8 MB), and a level file not at all: one body whose "tags" held two million
// pairs made two million tags in one spawn of 4.4 s. Every attribute is held to what it can mean
// before the loader reads it, and the tags of an element to what an entity may carry.
#include "tlib/base/thashmap.h"
#include "tlib/base/tlog.h"
#include "world/scene/level_loader.h"

namespace {

// Attributes that name a file (or, for "layers", a list of layer names).
bool isPathAttribute(const TString& attribute)
{
    static const char* const kPaths[] = {"file",     "script",   "sound", "skybox", "ambience",
                                         "brush",    "mod_path", "template", "layers"};
    for (const char* path : kPaths)
        if (attribute == path)
            return true;
    return false;
}

}  // namespace

int32_t LevelLoader::attributeBound(const TString& element, const TString& attribute)
{
    if (attribute == "tags")
        return kMaxTagsText;
    if (attribute == "desc" || attribute == "text")
        return kMaxDescription;
    if (isPathAttribute(attribute))
        return kMaxPathText;
    // A script's "param0" ... hold "name=value".
    if (element == "script" && attribute.startsWith("param"))
        return kMaxTagName + 1 + kMaxTagValue;
    return kMaxAttributeText;
}

void LevelLoader::reportAttribute(const TString& element, const TString& attribute, const char* why)
{
    // A file of many such elements says it once per attribute.
    const TString shown = attribute.length() > 64 ? attribute.substring(0, 64) + "..." : attribute;
    if (mReportedAttributes.contains(shown) || mReportedAttributes.count() >= 64)
        return;
    mReportedAttributes.push(shown);
    TLog::printf(LOG_WARNING, "Level: attribute %s of a %s element %s", shown.c_str(), element.c_str(), why);
}

void LevelLoader::boundAttributes()
{
    int32_t count = mReader.getAttributeCount();
    if (count == 0)
        return;
    const TString element = mReader.getName();
    if (count > kMaxAttributes) {
        if (!mReportedAttributes.contains(" count") && mReportedAttributes.count() < 64) {
            mReportedAttributes.push(" count");
            TLog::printf(LOG_WARNING, "Level: a %s element has %d attributes, more than %d; the rest are left out",
                         element.c_str(), count, kMaxAttributes);
        }
        // From the end: each goes at constant cost.
        for (int32_t i = count - 1; i >= kMaxAttributes; i--)
            mReader.removeAttributeAt(i);
        count = kMaxAttributes;
    }
    // From the end, so that a removal moves none of those still to be checked.
    for (int32_t i = count - 1; i >= 0; i--) {
        const TString attribute = mReader.getAttributeName(i);
        if (attribute.length() > kMaxAttributeName) {
            reportAttribute(element, attribute,
                            TString::format("has a name longer than %d bytes; it is left out", kMaxAttributeName).c_str());
            mReader.removeAttributeAt(i);
            continue;
        }
        const int32_t bound = attributeBound(element, attribute);
        const int64_t length = mReader.getAttributeValue(i).length();
        if (length > bound) {
            reportAttribute(element, attribute,
                            TString::format("holds %lld bytes, more than the %d it may; it is left out",
                                            (long long)length, bound)
                                .c_str());
            mReader.removeAttributeAt(i);
        }
    }
}

void LevelLoader::readTags(TArray<TString>& names, TArray<TString>& values)
{
    names.clear();
    values.clear();
    TString tags;
    if (!readText("tags", tags) || tags.isEmpty())
        return;
    const TString element = mReader.getName();
    const TArray<TString> words = tags.replaceAll("\t", " ").replaceAll("\r", " ").replaceAll("\n", " ").splitWords(' ');
    THashMap<TString, int32_t> index;
    for (const TString& word : words) {
        if (word.isEmpty())
            continue;
        const int eq = word.findChar('=');
        TString name = eq >= 0 ? word.substring(0, eq) : word;
        TString value = eq >= 0 ? word.mid(eq + 1) : TString();
        if (name.length() > kMaxTagName || value.length() > kMaxTagValue) {
            reportAttribute(element, "tags",
                            TString::format("names a tag longer than %d bytes or a value longer than %d; that tag is "
                                            "left out",
                                            kMaxTagName, kMaxTagValue)
                                .c_str());
            continue;
        }
        // A name given twice is one tag, with the later value.
        if (const int32_t* at = index.findValue(name)) {
            values[*at] = value;
            continue;
        }
        if (names.count() >= kMaxTags) {
            reportAttribute(element, "tags",
                            TString::format("holds more than %d tags; the rest are left out", kMaxTags).c_str());
            break;
        }
        index.set(name, names.count());
        names.push(std::move(name));
        values.push(std::move(value));
    }
}
