// Property schemas, templates and property sets: how an editor entity stores its settings.
// Every entity keeps its properties as text ("pos" "0 0 0", "dynamic" "true"). A schema, one per
// entity type, declares the names a type may hold with a default, a kind and a help text; a
// template is a named preset from "templates.xml"; a property set, embedded in each entity,
// holds the entity's own values, the values a group above it overrides, and a pointer to its
// template, and resolves them in that order (own, inherited, template, default).
//
//   PropertySet& p = entity->props;
//   p.setValue("pos", "1 _ 3");               // "_" takes the word from the next source down
//   TString pos = p.getValue("pos");           // "1 0 3" over the default "0 0 0"
//   TVec3 v = PropertyRef(&p, "pos").getVec3();
//
// The schema and template lists are process-wide and unlocked: the editor builds and reads its
// trees on the main thread, the level pre-processing pass on the thread that runs it, and only
// one of them at a time (Editor::processLevel checks that no two passes overlap).
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tstringlist.h"

struct TVec2;
struct TVec3;
struct TVec4;
struct TColor;
struct TQuat;

namespace EditorEntities {

// What a property's text holds. 16, 32 and 64 are the number tuples, the only kinds that take
// part in the "_" rule.
struct PropertyKind {
    enum : uint32_t {
        Plain = 0,       // free text or one number
        Bool = 4,        // "true" or "false"
        Color = 8,       // r g b, optionally a
        Vec2 = 16,       // two numbers
        Vec3 = 32,       // three numbers
        Vec4 = 64,       // four numbers
        MultiLine = 128, // text that may span lines
    };
    static constexpr uint32_t TupleMask = 0x70;
};

struct PropertyDecl {
    TString name;
    TString help;
    uint32_t kind = PropertyKind::Plain;
};

// The declarations of one entity type: its base type's first, then its own. Shared by every
// entity of the type; never owned by an entity.
struct PropertySchema {
    PropertySchema* next = nullptr;
    bool finished = false;
    TString typeName;
    TInlineArray<PropertyDecl, 16> decls;
    // Only declarations with a non-empty default have an entry.
    TInlineArray<TStringPair, 2> defaults;
    // Built when the schema is finished, for lookups by name: the first declaration of each name,
    // and for each declaration the index of its default (-1 for none).
    THashMap<TString, int32_t> declIndex;
    TArray<int32_t> defaultIndex;
    bool repeatsNames = false; // some name is declared twice

    // The index of the first declaration of that name, -1 when undeclared.
    int32_t find(const char* name) const;
};

// A named preset of property values; the names need not be declared by any schema.
struct Template {
    Template* next = nullptr;
    TString name;
    TInlineArray<TStringPair, 2> values;
};

class PropertySet {
public:
    PropertySchema* schema = nullptr;
    Template* templ = nullptr;
    // Declared names only, never an empty value; a removal moves the last entry into the gap.
    // Changed only through the members below, which count every change in `revision`.
    TInlineArray<TStringPair, 2> own;
    // Goes up with every change of the own values: the editor's undo tells from it whether an
    // entity changed since its last snapshot without comparing the texts.
    uint32_t revision = 0;
    // The values of the nearest group override above the entity (Editor::applyGroupOverrides).
    TInlineArray<TStringPair, 2> inherited;

    // The effective value: own (with "_" words of a tuple filled from below), else inherited,
    // else the template's, else the default, else "".
    TString getValue(const char* name) const;
    TString getOwnValue(const char* name) const;
    TString getDefault(const char* name) const;
    // The inherited value, else the template's, else "" (what the properties panel shows below
    // an own value).
    TString getInheritedValue(const char* name) const;
    // The kind of the first declaration of that name; 0 when undeclared.
    uint32_t getKind(const char* name) const;

    // The effective value of the declaration at that index (getValue of its name).
    TString getValueAt(int32_t declIndex) const;
    // The same without a copy where one can be had: the stored text, or `scratch` filled with
    // the value when the "_" rule has to build it. Valid until the set or scratch changes.
    const char* effectiveTextAt(int32_t declIndex, TString& scratch) const;
    // The effective texts of all declarations at once, in declaration order (what the export
    // writes): out[i] for declaration i, pointing into the set, its template, its schema or
    // `built`, valid while those stay as they are.
    void effectiveTexts(TArray<const char*>& out, TArray<TString>& built) const;

    int32_t declCount() const { return schema ? schema->decls.count() : 0; }
    TString declName(int32_t index) const;
    TString declHelp(int32_t index) const;

    // "" removes the own value; an undeclared name is ignored.
    void setValue(const char* name, const TString& value);
    // The same, taking over both strings (the scene reader's path).
    void takeValue(TString&& name, TString&& value);
    // Replaces every own value (an undo puts back what a snapshot kept).
    void setOwnValues(const TArray<TStringPair>& values);
    void setInherited(const char* name, const TString& value);
    void removeInherited(const char* name);

    // Points at the template of that name (true), or at none when there is no such template.
    bool setTemplate(const TString& name);

    bool isDeclared(const char* name) const;
};

// ---- Schema declaration (entity constructors only) --------------------------------------------
// Points the set at the schema of the type name, making it on first use with a copy of the
// schema the set pointed at before (the base type's).
void declareSchema(PropertySet& set, const char* typeName);
// Ignored once the schema is finished.
void addPropertyDecl(PropertySet& set, const TString& name, const char* defaultValue, uint32_t kind,
                     const char* help);
void finishSchema(PropertySet& set);
// True when the set's schema still takes declarations (the type's first construction).
inline bool schemaOpen(const PropertySet& set) { return set.schema && !set.schema->finished; }
// Frees every schema and template. Sets still pointing into them must not be used afterwards.
void freeSchemas();
// The newest schema; walk on with next.
PropertySchema* schemaList();

// ---- Templates ----------------------------------------------------------------------------------
// Finds or creates (at the head of the list) the template and sets the value in it.
void setTemplateValue(const TString& templateName, const TString& propertyName, const TString& value);
void clearTemplates();
Template* templateList();
Template* findTemplate(const TString& name);

// ---- Numbers in properties ----------------------------------------------------------------------
// Reads one property of a set as numbers (missing words read 0) and writes numbers back as
// own values. Owns nothing.
struct PropertyRef {
    PropertySet* set;
    const char* name;

    PropertyRef(PropertySet* s, const char* n) : set(s), name(n) {}

    float getFloat() const;
    TVec2 getVec2() const;
    TVec3 getVec3() const;
    TVec4 getVec4() const;
    // Alpha is word 3 when there are four words, else 1.
    TColor getColor() const;
    void setVec3(const TVec3& v);
    void setText(const TString& text);
    // Euler angles in degrees, each rounded to a tenth.
    void setRotation(const TQuat& q);
};

} // namespace EditorEntities
