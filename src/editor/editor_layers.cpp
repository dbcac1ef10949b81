// Templates, group overrides and layers: the three ways one level file describes variants and
// shared settings without repeating values on every entity.
#include "editor/editor.h"

#include <cmath>

#include "editor/entities/entitytypes.h"
#include "tlib/base/tresource.h"
#include "tlib/base/txml.h"

using namespace EditorEntities;

namespace {

// The parsed "templates.xml", kept for the whole run so that spawning can rebuild the templates
// without reading the file again. Made on first use and never freed (it lives until exit).
struct TemplateDocument {
    TXmlReader reader;
    bool parsed = false;
};

TemplateDocument& templateDocument()
{
    static TemplateDocument* document = new TemplateDocument;
    return *document;
}

// Each word of a position divided (toVoxels) or multiplied by 0.1; "_" stays.
TString convertPositionWords(const TString& text, bool toVoxels)
{
    TArray<TString> words = text.splitWords(' ');
    TString result;
    for (int32_t i = 0; i < words.count(); i++) {
        if (i > 0)
            result += ' ';
        if (words[i] == "_") {
            result += words[i];
            continue;
        }
        float x = words[i].toFloat();
        // Both directions round to the same grid, since a hundredth of a voxel is a thousandth of
        // a stored unit: stored 1.25 gives 12.5 voxels, and 12.5 gives 1.25 back. Adding 0.5
        // before floor rounds to the nearest step for negative numbers too.
        if (toVoxels)
            result += TString::fromFloat(std::floor(x / 0.1f * 100.0f + 0.5f) / 100.0f, 2);
        else
            result += TString::fromFloat(std::floor(x * 0.1f * 1000.0f + 0.5f) / 1000.0f, 5);
    }
    return result;
}

bool isOverrideSlot(const TString& name)
{
    return name == "prop0" || name == "prop1" || name == "prop2" || name == "prop3";
}

TString convertPosition(const TString& propertyName, const TString& text, bool toVoxels)
{
    if (propertyName == "pos")
        return convertPositionWords(text, toVoxels);
    TString name, value;
    // An override slot is converted only when its text parses as an override of pos; any other
    // property or override comes back unchanged.
    if (isOverrideSlot(propertyName) && parseGroupOverride(text, name, value) && name == "pos")
        return TString("pos=") + convertPositionWords(value, toVoxels);
    return text;
}

} // namespace

void Editor::loadTemplates(bool reload)
{
    // The mutex behind this lock is recursive, so runPass can call in while already holding it.
    // The shared reader has a single cursor, which two walks at once would disturb.
    EntityModelLock lock;
    clearTemplates();
    TemplateDocument& doc = templateDocument();
    if (reload)
        doc.parsed = false;
    if (!doc.parsed) {
        const TString path = resolveResourcePath("templates.xml");
        // A failed load leaves parsed false, so the next call tries the file again even without
        // reload; until then the templates stay cleared.
        doc.parsed = !path.isEmpty() && doc.reader.load(path.c_str());
        if (!doc.parsed)
            return;
    }
    TXmlReader& xml = doc.reader;
    // The reader outlives each call and still stands where the last walk left it.
    xml.rewind();
    if (!xml.enter())
        return;
    for (; xml.isValid(); xml.next()) {
        if (xml.getName() != "template")
            continue;
        TString name;
        xml.getAttribute("name", name);
        if (!xml.enter())
            continue;
        for (; xml.isValid(); xml.next()) {
            if (xml.getName() != "properties")
                continue;
            const int32_t n = xml.getAttributeCount();
            for (int32_t i = 0; i < n; i++)
                setTemplateValue(name, xml.getAttributeName(i), xml.getAttributeValue(i));
        }
        // Back up to the template element, so that the outer next() moves on to its sibling.
        xml.leave();
    }
    xml.leave();
}

TString Editor::groupOverrideValue(Entity* start, const char* name)
{
    return EditorEntities::groupOverrideValue(start, name);
}

void Editor::applyGroupOverrides(Entity* entity)
{
    EditorEntities::applyGroupOverrides(entity);
}

// Only groups are filtered. Words are read left to right and the first one naming a shown layer
// decides: with a and b both shown, "a -b" passes but "-b a" does not. If none is shown, the group
// passes only when it has no plain word, so "-b" alone passes and "a -b" fails.
bool Editor::passesLayerFilter(Entity* entity) const
{
    if (!mUseLayers || entity->typeId != GroupType)
        return true;
    TString layer = entity->props.getValue("layer");
    if (layer.isEmpty())
        return true;
    bool result = true;
    TArray<TString> words = layer.splitWords(' ');
    for (const TString& word : words) {
        const bool excluding = word.startsWith("-");
        // A layer that mLayers does not know counts as not shown.
        const bool* visible = mLayers.findValue(excluding ? word.mid(1) : word);
        const bool shown = visible && *visible;
        if (excluding) {
            if (shown)
                return false;
        } else {
            if (shown)
                return true;
            result = false;
        }
    }
    return result;
}

// Blank-separated, the form in which runPass splits its requested layers again.
TString Editor::visibleLayerNames() const
{
    TString names;
    for (const auto& layer : mLayers) {
        if (layer.second) {
            names += layer.first;
            names += ' ';
        }
    }
    names.trim();
    return names;
}

TString Editor::storedToVoxelUnits(const TString& propertyName, const TString& stored)
{
    return convertPosition(propertyName, stored, true);
}

TString Editor::voxelUnitsToStored(const TString& propertyName, const TString& entered)
{
    return convertPosition(propertyName, entered, false);
}
