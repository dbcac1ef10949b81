/*
 * Resolves the text properties of entities through layers: a value set on the entity wins over one
 * inherited from a group, then the template's, then the declared default. A schema is built by
 * declareSchema, then addPropertyDecl, then finishSchema, which freezes it for the later sets of
 * that type. Effective values come from resolve, or from effectiveTexts when the whole list is
 * wanted at once, and PropertyRef turns these texts into numbers and back. Schemas and templates
 * live in two global lists that the sets point into without owning them.
 */
#include "editor/entities/propertyset.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "tlib/base/tmath.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstringview.h"

namespace EditorEntities {

namespace {

// Heads of the two owning lists. New entries go in front, so a walk meets the newest first.
PropertySchema* gSchemas = nullptr;
Template* gTemplates = nullptr;

// Constructors name their schema with a string literal: remembering the schema per literal
// spares every construction after the first a walk of the list.
struct SchemaCacheSlot {
    // Compared as an address, not by content, so a hit costs a single comparison.
    const char* typeName;
    PropertySchema* schema;
};
SchemaCacheSlot gSchemaCache[64];

SchemaCacheSlot& schemaCacheSlot(const char* typeName)
{
    // Divides the address by 8 and wraps at 64, so 0x1000 and 0x1200 both land in slot 0. A clash
    // costs a list walk, after which declareSchema gives the slot to the latest type.
    return gSchemaCache[(reinterpret_cast<uintptr_t>(typeName) >> 3) % 64];
}

// Names are compared byte for byte; the first two bytes settle most misses without a call.
inline bool sameName(const char* a, const char* b)
{
    // The second bytes are read only once both names are known to have a first one. "pos" and
    // "pbr" part at the second byte; "color" and "count" go on to strcmp.
    return a[0] == b[0] && (a[0] == 0 || (a[1] == b[1] && strcmp(a, b) == 0));
}

const TStringPair* findPair(const TArray<TStringPair>& list, const char* name)
{
    for (const TStringPair& p : list)
        if (sameName(p.first.c_str(), name))
            return &p;
    return nullptr;
}

// True when a tuple text needs the "_" rule's rebuilding: it holds a "_" or blanks other than
// single spaces between words.
bool needsRebuild(const TString& text)
{
    const char* t = text.c_str();
    if (*t == ' ')
        return true;
    for (; *t; t++) {
        char c = *t;
        // "1 2 3" can be returned as stored, while "1  2" or a trailing blank asks for a rebuild.
        // A "_" inside a longer word also triggers one, though fillUnderscores then keeps that
        // word as it is.
        if (c == '_' || c == '\t' || c == '\r' || c == '\n' || (c == ' ' && (t[1] == ' ' || t[1] == 0)))
            return true;
    }
    return false;
}

// The three writing steps shared by own and inherited values: "" removes (the last entry moves
// into the gap), an existing entry is assigned, a declared name is appended.
void setInList(const PropertySet& set, TArray<TStringPair>& list, const char* name, const TString& value)
{
    for (int32_t i = 0; i < list.count(); i++) {
        if (sameName(list[i].first.c_str(), name)) {
            if (value.isEmpty())
                list.removeAtSwap(i);
            else
                list[i].second = value;
            return;
        }
    }
    // The declaration check guards appends only; an entry already in the list is assigned or
    // removed without it. Writing an undeclared name, or clearing one that has no entry, does
    // nothing.
    if (!value.isEmpty() && set.isDeclared(name))
        list.push(TStringPair{TString(name), value});
}

// The default of a declaration, or null.
const TString* declDefault(const PropertySchema* schema, int32_t index)
{
    if (!schema || index < 0)
        return nullptr;
    // finishSchema fills defaultIndex, so a declared index may be looked up here only on a
    // finished schema. -1 marks a declaration without a default.
    int32_t d = schema->defaultIndex[index];
    return d >= 0 ? &schema->defaults[d].second : nullptr;
}

// resolve returns a reference, so "no value" has to be an object that outlives the call.
const TString kEmpty;

void fillUnderscores(const TString& mine, const TString* fromGroup, const TString* fromTemplate,
                     const TString* byDefault, TString& built);

// The effective value once the declaration (index, or -1 when undeclared) is known: a stored
// text, or `built` filled by the "_" rule.
const TString& resolve(const PropertySet& set, const char* name, int32_t index, TString& built)
{
    // The result refers into one of these lists, the schema or `built`, so it holds only until
    // that owner changes or goes away.
    const TStringPair* mine = findPair(set.own, name);
    const TStringPair* fromGroup = findPair(set.inherited, name);
    const TStringPair* fromTemplate = set.templ ? findPair(set.templ->values, name) : nullptr;
    const TString* byDefault = declDefault(set.schema, index);
    // Without an own value the next text down is returned whole: a "_" in it stays, and an empty
    // template text hides the default.
    if (!mine) {
        if (fromGroup)
            return fromGroup->second;
        if (fromTemplate)
            return fromTemplate->second;
        return byDefault ? *byDefault : kEmpty;
    }
    // The index test comes first because an undeclared name may mean there is no schema to read.
    // Outside tuples a "_" is ordinary text.
    if (index < 0 || (set.schema->decls[index].kind & PropertyKind::TupleMask) == 0 || !needsRebuild(mine->second))
        return mine->second;

    // A tuple: each "_" word takes the word at its place from the next source down.
    built = TString();
    fillUnderscores(mine->second, fromGroup ? &fromGroup->second : nullptr,
                    fromTemplate ? &fromTemplate->second : nullptr, byDefault, built);
    return built;
}

// The "_" rule once the three sources of one declaration are known.
void fillUnderscores(const TString& mine, const TString* fromGroup, const TString* fromTemplate,
                     const TString* byDefault, TString& built)
{
    TArray<TString> words = mine.splitWords(' ');
    TString fallback;
    // One source serves the whole tuple: the group's text if there is one, else the template's,
    // with the default stepping in when that text is missing or empty. An own "_ 5 _" over a
    // group's "1 2 3" gives "1 5 3", whatever the template holds.
    if (fromGroup)
        fallback = *fromGroup;
    else if (fromTemplate)
        fallback = *fromTemplate;
    if (fallback.isEmpty() && byDefault)
        fallback = *byDefault;
    for (int32_t i = 0; i < words.count(); i++) {
        if (i > 0)
            built += ' ';
        built += words[i] == "_" ? fallback.word(i) : words[i];
    }
}

} // namespace

// ---- PropertySchema ---------------------------------------------------------------------------

int32_t PropertySchema::find(const char* name) const
{
    // The index exists only after finishSchema; until then a scan answers. Both give the first
    // declaration of a repeated name.
    if (finished) {
        const TPair<TString, int32_t>* e = declIndex.find(TStringView(name));
        return e ? e->second : -1;
    }
    for (int32_t i = 0; i < decls.count(); i++)
        if (decls[i].name == name)
            return i;
    return -1;
}

// ---- PropertySet ------------------------------------------------------------------------------

TString PropertySet::getValue(const char* name) const
{
    TString built;
    return resolve(*this, name, schema ? schema->find(name) : -1, built);
}

// Needs a schema and an index within its declarations; neither is checked.
TString PropertySet::getValueAt(int32_t declIndex) const
{
    TString built;
    return resolve(*this, schema->decls[declIndex].name.c_str(), declIndex, built);
}

// The pointer leads into a stored text or into scratch, so scratch must outlive it and a write to
// the set can invalidate it.
const char* PropertySet::effectiveTextAt(int32_t declIndex, TString& scratch) const
{
    return resolve(*this, schema->decls[declIndex].name.c_str(), declIndex, scratch).c_str();
}

// Gives the same texts as effectiveTextAt for each declaration. The pointers in out lead into the
// set's lists, the template, the schema or built, so all of these must stay unchanged while out is
// in use.
void PropertySet::effectiveTexts(TArray<const char*>& out, TArray<TString>& built) const
{
    const int32_t n = declCount();
    out.resize(n);
    built.reserve(built.count() + n); // every text built below keeps its place
    // find returns the first declaration of a name. With one declared at 2 and 5, the placing
    // below would leave 5 without its stored values.
    if (schema->repeatsNames) {
        // Rare enough to take the by-name road for each.
        for (int32_t i = 0; i < n; i++) {
            built.push(TString());
            out[i] = effectiveTextAt(i, built.last());
        }
        return;
    }
    // Each source's values placed by declaration: one lookup per stored value instead of a scan
    // of every list for every declaration.
    struct Sources {
        const TString* own;
        const TString* inherited;
        const TString* templ;
    };
    TInlineArray<Sources, 48> sources;
    sources.resize(n);
    for (const TStringPair& p : own) {
        int32_t i = schema->find(p.first.c_str());
        // Undeclared names have no place and are skipped. Keeping the first of equal names matches
        // findPair.
        if (i >= 0 && !sources[i].own)
            sources[i].own = &p.second;
    }
    for (const TStringPair& p : inherited) {
        int32_t i = schema->find(p.first.c_str());
        if (i >= 0 && !sources[i].inherited)
            sources[i].inherited = &p.second;
    }
    if (templ) {
        for (const TStringPair& p : templ->values) {
            int32_t i = schema->find(p.first.c_str());
            if (i >= 0 && !sources[i].templ)
                sources[i].templ = &p.second;
        }
    }
    for (int32_t i = 0; i < n; i++) {
        const Sources& src = sources[i];
        const TString* byDefault = declDefault(schema, i);
        // The same order and "_" rule as in resolve; a change to one has to be made in the other.
        if (!src.own) {
            const TString* v = src.inherited ? src.inherited : src.templ ? src.templ : byDefault;
            out[i] = v ? v->c_str() : "";
        } else if ((schema->decls[i].kind & PropertyKind::TupleMask) == 0 || !needsRebuild(*src.own)) {
            out[i] = src.own->c_str();
        } else {
            built.push(TString());
            fillUnderscores(*src.own, src.inherited, src.templ, byDefault, built.last());
            out[i] = built.last().c_str();
        }
    }
}

TString PropertySet::getOwnValue(const char* name) const
{
    const TStringPair* p = findPair(own, name);
    return p ? p->second : TString();
}

TString PropertySet::getDefault(const char* name) const
{
    const TString* d = schema ? declDefault(schema, schema->find(name)) : nullptr;
    return d ? *d : TString();
}

TString PropertySet::getInheritedValue(const char* name) const
{
    if (const TStringPair* p = findPair(inherited, name))
        return p->second;
    if (templ)
        if (const TStringPair* p = findPair(templ->values, name))
            return p->second;
    return TString();
}

uint32_t PropertySet::getKind(const char* name) const
{
    int32_t i = schema ? schema->find(name) : -1;
    // 0 has no tuple bit, so an undeclared name reads as a plain value.
    return i >= 0 ? schema->decls[i].kind : 0;
}

bool PropertySet::isDeclared(const char* name) const
{
    return schema && schema->find(name) >= 0;
}

TString PropertySet::declName(int32_t index) const
{
    return schema && index >= 0 && index < schema->decls.count() ? schema->decls[index].name : TString();
}

TString PropertySet::declHelp(int32_t index) const
{
    return schema && index >= 0 && index < schema->decls.count() ? schema->decls[index].help : TString();
}

void PropertySet::setValue(const char* name, const TString& value)
{
    // Counts the call, not the change: it rises even when the value is equal or the name is
    // refused.
    revision++;
    setInList(*this, own, name, value);
}

void PropertySet::setOwnValues(const TArray<TStringPair>& values)
{
    revision++;
    // Replaces the list as given, without the declaration check or the dropping of empty texts
    // that setValue does.
    own = values;
}

void PropertySet::takeValue(TString&& name, TString&& value)
{
    revision++;
    // n points into name's own text, so the search and the isDeclared check must be done before
    // name is moved into the list.
    const char* n = name.c_str();
    for (int32_t i = 0; i < own.count(); i++) {
        if (sameName(own[i].first.c_str(), n)) {
            if (value.isEmpty())
                own.removeAtSwap(i);
            else
                own[i].second = std::move(value);
            return;
        }
    }
    if (!value.isEmpty() && isDeclared(n))
        own.push(TStringPair{std::move(name), std::move(value)});
}

void PropertySet::setInherited(const char* name, const TString& value)
{
    // Follows the rules of setValue, "" removing the entry included, but leaves revision alone.
    setInList(*this, inherited, name, value);
}

void PropertySet::removeInherited(const char* name)
{
    for (int32_t i = 0; i < inherited.count(); i++) {
        if (inherited[i].first == name) {
            inherited.removeAtSwap(i);
            return;
        }
    }
}

bool PropertySet::setTemplate(const TString& name)
{
    // An unknown name clears the previous template too. The pointer is borrowed and dangles once
    // clearTemplates has run, so the set must not be read through it afterwards.
    templ = findTemplate(name);
    return templ != nullptr;
}

// ---- Schemas ----------------------------------------------------------------------------------

void declareSchema(PropertySet& set, const char* typeName)
{
    SchemaCacheSlot& slot = schemaCacheSlot(typeName);
    if (slot.typeName == typeName) {
        set.schema = slot.schema;
        return;
    }
    for (PropertySchema* s = gSchemas; s; s = s->next) {
        if (s->typeName == typeName) {
            set.schema = s;
            slot = SchemaCacheSlot{typeName, s};
            return;
        }
    }
    PropertySchema* s = new PropertySchema;
    s->typeName = typeName;
    // A set that already has a schema passes on its declarations and defaults, so those come first
    // in the new list. This is a copy made once: later additions to the earlier schema don't reach
    // it.
    if (set.schema) {
        s->decls = set.schema->decls;
        s->defaults = set.schema->defaults;
    }
    s->next = gSchemas;
    gSchemas = s;
    set.schema = s;
    slot = SchemaCacheSlot{typeName, s};
}

void addPropertyDecl(PropertySet& set, const TString& name, const char* defaultValue, uint32_t kind, const char* help)
{
    PropertySchema* s = set.schema;
    // On a finished schema the call is ignored, which lets later sets of the type repeat the same
    // declarations at no cost to the list.
    if (!s || s->finished)
        return;
    s->decls.push(PropertyDecl{name, TString(help), kind});
    if (!defaultValue || !*defaultValue)
        return;
    // Defaults are kept one per name. Declaring a name again with "2" after "1" adds a second
    // declaration, and both then use "2"; declaring it again without a default leaves "1"
    // standing.
    for (TStringPair& d : s->defaults) {
        if (d.first == name) {
            d.second = defaultValue;
            return;
        }
    }
    s->defaults.push(TStringPair{name, TString(defaultValue)});
}

void finishSchema(PropertySet& set)
{
    PropertySchema* s = set.schema;
    if (!s || s->finished)
        return;
    s->declIndex.clear();
    s->defaultIndex.clear();
    for (int32_t i = 0; i < s->decls.count(); i++) {
        s->declIndex.insert(s->decls[i].name, i); // the first declaration of a name stays
        // The index gives back an earlier position exactly when this name was declared before.
        if (*s->declIndex.findValue(s->decls[i].name) != i)
            s->repeatsNames = true;
        int32_t d = -1;
        // At most one entry matches, since addPropertyDecl keeps names unique in defaults.
        for (int32_t k = 0; k < s->defaults.count(); k++)
            if (s->defaults[k].first == s->decls[i].name)
                d = k;
        s->defaultIndex.push(d);
    }
    s->finished = true;
}

void freeSchemas()
{
    // The slots must be emptied along with the list, or declareSchema would hand out a deleted
    // schema for a literal it remembers. Sets still holding a schema must not be read after this.
    for (SchemaCacheSlot& slot : gSchemaCache)
        slot = SchemaCacheSlot{nullptr, nullptr};
    while (gSchemas) {
        PropertySchema* next = gSchemas->next;
        delete gSchemas;
        gSchemas = next;
    }
    clearTemplates();
}

PropertySchema* schemaList()
{
    return gSchemas;
}

// ---- Templates --------------------------------------------------------------------------------

Template* findTemplate(const TString& name)
{
    for (Template* t = gTemplates; t; t = t->next)
        if (t->name == name)
            return t;
    return nullptr;
}

void setTemplateValue(const TString& templateName, const TString& propertyName, const TString& value)
{
    Template* t = findTemplate(templateName);
    if (!t) {
        // The first value creates the template, so setTemplate finds a name only after this has
        // run for it. Property names are not checked against a schema, and an empty value is
        // stored rather than removing the entry.
        t = new Template;
        t->name = templateName;
        t->next = gTemplates;
        gTemplates = t;
    }
    for (TStringPair& v : t->values) {
        if (v.first == propertyName) {
            v.second = value;
            return;
        }
    }
    t->values.push(TStringPair{propertyName, value});
}

void clearTemplates()
{
    while (gTemplates) {
        // The link is read before the delete that destroys it.
        Template* next = gTemplates->next;
        delete gTemplates;
        gTemplates = next;
    }
}

Template* templateList()
{
    return gTemplates;
}

// ---- PropertyRef ------------------------------------------------------------------------------

float PropertyRef::getFloat() const
{
    return set->getValue(name).toFloat();
}

TVec2 PropertyRef::getVec2() const
{
    // getValue has already applied the "_" rule, so the words are taken by position.
    TString v = set->getValue(name);
    return TVec2{v.word(0).toFloat(), v.word(1).toFloat()};
}

TVec3 PropertyRef::getVec3() const
{
    TString v = set->getValue(name);
    return TVec3{v.word(0).toFloat(), v.word(1).toFloat(), v.word(2).toFloat()};
}

TVec4 PropertyRef::getVec4() const
{
    TString v = set->getValue(name);
    return TVec4{v.word(0).toFloat(), v.word(1).toFloat(), v.word(2).toFloat(), v.word(3).toFloat()};
}

TColor PropertyRef::getColor() const
{
    TString v = set->getValue(name);
    // Three words mean an opaque color: "1 0 0" gives alpha 1.
    float alpha = v.wordCount() >= 4 ? v.word(3).toFloat() : 1.0f;
    return TColor{v.word(0).toFloat(), v.word(1).toFloat(), v.word(2).toFloat(), alpha};
}

void PropertyRef::setVec3(const TVec3& v)
{
    // Writes all three words, so a "_" in the own value is replaced by a number and no longer
    // follows the layers below.
    set->setValue(name, TString::fromFloat(v.x, 5) + " " + TString::fromFloat(v.y, 5) + " " + TString::fromFloat(v.z, 5));
}

void PropertyRef::setText(const TString& text)
{
    set->setValue(name, text);
}

void PropertyRef::setRotation(const TQuat& q)
{
    TVec3 e = q.toEuler();
    auto tenth = [](float radians) {
        float degrees = radians * 180.0f / 3.1415927f;
        // Rounds to the nearest tenth of a degree: 44.99999 becomes floor(450.4999) / 10 = 45, and
        // 12.36 becomes 12.4. A rotation read back can therefore differ slightly from the one set.
        return TString::fromFloat(std::floor(degrees * 10.0f + 0.5f) / 10.0f, 5);
    };
    set->setValue(name, tenth(e.x) + " " + tenth(e.y) + " " + tenth(e.z));
}

} // namespace EditorEntities
