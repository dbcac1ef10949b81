// The search window's matching: wildcard patterns over element names, names, tags and property
// values, number tuples compared in one written form, and the breadth-first walk that collects
// the matches. Drawing is in scene_explorer.cpp.
#include <cctype>
#include <cmath>

#include "editor/entities/entitytypes.h"
#include "editor/panels/editor_panels.h"

using namespace EditorEntities;

namespace {

// Iterative wildcard match with one backtrack point: linear for patterns without '*', and never
// exponential with many of them.
bool wildcardNoCase(const char* p, const char* t)
{
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*t) {
        if (*p == '*') {
            star = p++;
            resume = t;
        } else if (*p && std::tolower(uint8_t(*p)) == std::tolower(uint8_t(*t))) {
            p++;
            t++;
        } else if (star) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*')
        p++;
    return *p == 0;
}

bool isNumberWord(const TString& word)
{
    const char* s = word.c_str();
    char* end = nullptr;
    strtod(s, &end);
    return end != s && *end == 0;
}

// Splits "name=pattern" at the first "="; without "=" the whole text is the pattern.
void splitPropertyField(const char* field, TString& name, TString& pattern)
{
    const TString text(field);
    const int eq = text.findChar('=');
    if (eq < 0) {
        name = TString();
        pattern = text;
    } else {
        name = text.substring(0, eq);
        pattern = text.mid(eq + 1);
    }
    name.trim();
    pattern.trim();
    // The pattern is typed as the panel shows values (positions in voxels): only the number
    // form is evened out, no unit conversion.
    if (pattern.wordCount() >= 2) {
        bool numbers = true;
        for (const TString& w : pattern.splitWords(' '))
            numbers = numbers && (w == "_" || isNumberWord(w));
        if (numbers)
            pattern = normalizeSearchValue(TString(), pattern);
    }
}

bool tagMatches(Entity* entity, const TString& pattern)
{
    const TString tags = entity->props.getOwnValue("tags");
    for (const TString& word : tags.splitWords(' ')) {
        const int eq = word.findChar('=');
        if (searchPatternMatches(pattern, eq < 0 ? word : word.substring(0, eq)))
            return true;
    }
    return false;
}

} // namespace

bool searchPatternMatches(const TString& pattern, const TString& text)
{
    if (pattern.isEmpty())
        return true;
    return wildcardNoCase(pattern.c_str(), text.c_str());
}

TString normalizeSearchValue(const TString& propertyName, const TString& text)
{
    const TArray<TString> words = text.splitWords(' ');
    if (words.count() < 2)
        return text;
    TString out;
    for (int32_t i = 0; i < words.count(); i++) {
        if (i > 0)
            out += " ";
        if (words[i] == "_") {
            out += "_";
            continue;
        }
        float v = words[i].toFloat();
        if (propertyName == "pos")
            v = std::floor(v / 0.1f * 100.0f + 0.5f) / 100.0f;
        out += TString::fromFloat(v, 2);
    }
    return out;
}

bool matchesVectorComponent(const PropertySet& set, const TString& propertyName, const TString& axisName,
                            const TString& number)
{
    const TString axis = axisName.toLower();
    int32_t index = axis == "x" ? 0 : axis == "y" ? 1 : axis == "z" ? 2 : -1;
    if (index < 0)
        return false;
    const uint32_t kind = set.getKind(propertyName.c_str());
    int32_t size = kind == PropertyKind::Vec3 ? 3 : kind == PropertyKind::Vec2 ? 2 : 0;
    if (index >= size || !isNumberWord(number))
        return false;
    const TString value = set.getValue(propertyName.c_str());
    float component = value.word(index).toFloat();
    if (propertyName == "pos")
        component *= 10.0f;
    return std::fabs(component - number.toFloat()) <= 1.1920929e-7f;
}

bool matchesProperty(Entity* entity, const TString& name, const TString& pattern, bool ownOnly)
{
    const PropertySet& set = entity->props;
    for (int32_t i = 0; i < set.declCount(); i++) {
        const TString decl = set.declName(i);
        if (name.isEmpty() || decl.compare(name, false) == 0) {
            const TString value = ownOnly ? set.getOwnValue(decl.c_str()) : set.getValueAt(i);
            if (searchPatternMatches(pattern, normalizeSearchValue(decl, value)))
                return true;
        } else if (matchesVectorComponent(set, decl, name, pattern)) {
            return true;
        }
    }
    return false;
}

TString entityLayerWords(Entity* entity)
{
    TArray<TString> seen;
    for (Entity* e = entity; e; e = e->parent) {
        if (e->typeId != GroupType)
            continue;
        for (const TString& w : e->props.getValue("layer").splitWords(' '))
            if (!seen.contains(w))
                seen.push(w);
    }
    TString out;
    for (int32_t i = 0; i < seen.count(); i++) {
        if (i > 0)
            out += " ";
        out += seen[i];
    }
    return out;
}

void runEntitySearch(Editor& editor, EntitySearch& search)
{
    search.results.clear();
    TString explicitName, explicitPattern, propertyName, propertyPattern;
    splitPropertyField(search.explicitProperty, explicitName, explicitPattern);
    splitPropertyField(search.property, propertyName, propertyPattern);
    const TString type(search.type), name(search.name), tag(search.tag);

    TArray<Entity*> queue;
    if (search.searchSelected)
        queue = editor.selection();
    else if (editor.root())
        queue.push(editor.root());
    // A read index rather than removals from the front, so a large tree stays linear.
    for (int32_t head = 0; head < queue.count(); head++) {
        Entity* e = queue[head];
        if (!search.searchHidden && (e->hidden || !editor.passesLayerFilter(e)))
            continue;
        // Every filled criterion must hold (the property fields included).
        bool match = searchPatternMatches(type, entityTypeName(e->typeId)) &&
                     searchPatternMatches(name, e->props.getValue("name")) && (tag.isEmpty() || tagMatches(e, tag));
        if (match && search.explicitProperty[0])
            match = matchesProperty(e, explicitName, explicitPattern, true);
        if (match && search.property[0])
            match = matchesProperty(e, propertyName, propertyPattern, false);
        if (match)
            search.results.push(e);
        if (e->typeId != InstanceType || search.searchInstances)
            for (Entity* c : e->children)
                queue.push(c);
    }
}

void pruneSearchResults(Editor& editor, EntitySearch& search, TArray<Entity*>& scratch)
{
    scratch.clear();
    scratch.reserve(10000);
    if (editor.root()) {
        scratch.push(editor.root());
        editor.root()->collectAll(scratch);
    }
    // Entities are deleted without notice: a result counts only while the tree still holds it.
    // Pointers in the tree are compared as numbers, so a deleted one is never read.
    THashMap<Entity*, bool> present;
    for (Entity* e : scratch)
        present.set(e, true);
    for (int32_t i = search.results.count() - 1; i >= 0; i--)
        if (!present.findValue(search.results[i]))
            search.results.removeAt(i);
}
