#include "editor/entities/propertyset.h"

#include <cmath>
#include <cstring>

#include "tlib/base/tmath.h"
#include "tlib/base/tquat.h"

namespace EditorEntities {

namespace {

PropertySchema* gSchemas = nullptr;
Template* gTemplates = nullptr;

const TStringPair* findPair(const TArray<TStringPair>& list, const char* name)
{
    for (const TStringPair& p : list)
        if (p.first == name)
            return &p;
    return nullptr;
}

// The three writing steps shared by own and inherited values: "" removes (the last entry moves
// into the gap), an existing entry is assigned, a declared name is appended.
void setInList(const PropertySet& set, TArray<TStringPair>& list, const char* name, const TString& value)
{
    for (int32_t i = 0; i < list.count(); i++) {
        if (list[i].first == name) {
            if (value.isEmpty())
                list.removeAtSwap(i);
            else
                list[i].second = value;
            return;
        }
    }
    if (!value.isEmpty() && set.isDeclared(name))
        list.push(TStringPair{TString(name), value});
}

} // namespace

// ---- PropertySet ------------------------------------------------------------------------------

TString PropertySet::getValue(const char* name) const
{
    const TStringPair* mine = findPair(own, name);
    const TStringPair* fromGroup = findPair(inherited, name);
    const TStringPair* fromTemplate = templ ? findPair(templ->values, name) : nullptr;
    if (!mine) {
        if (fromGroup)
            return fromGroup->second;
        if (fromTemplate)
            return fromTemplate->second;
        return getDefault(name);
    }
    if ((getKind(name) & PropertyKind::TupleMask) == 0)
        return mine->second;

    // A tuple: each "_" word takes the word at its place from the next source down.
    TArray<TString> words = mine->second.splitWords(' ');
    TString fallback;
    if (fromGroup)
        fallback = fromGroup->second;
    else if (fromTemplate)
        fallback = fromTemplate->second;
    if (fallback.isEmpty())
        fallback = getDefault(name);
    TString result;
    for (int32_t i = 0; i < words.count(); i++) {
        if (i > 0)
            result += ' ';
        result += words[i] == "_" ? fallback.word(i) : words[i];
    }
    return result;
}

TString PropertySet::getOwnValue(const char* name) const
{
    const TStringPair* p = findPair(own, name);
    return p ? p->second : TString();
}

TString PropertySet::getDefault(const char* name) const
{
    if (!schema)
        return TString();
    const TStringPair* p = findPair(schema->defaults, name);
    return p ? p->second : TString();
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
    if (!schema)
        return 0;
    for (const PropertyDecl& d : schema->decls)
        if (d.name == name)
            return d.kind;
    return 0;
}

bool PropertySet::isDeclared(const char* name) const
{
    if (!schema)
        return false;
    for (const PropertyDecl& d : schema->decls)
        if (d.name == name)
            return true;
    return false;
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
    setInList(*this, own, name, value);
}

void PropertySet::setInherited(const char* name, const TString& value)
{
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
    templ = findTemplate(name);
    return templ != nullptr;
}

// ---- Schemas ----------------------------------------------------------------------------------

void declareSchema(PropertySet& set, const char* typeName)
{
    for (PropertySchema* s = gSchemas; s; s = s->next) {
        if (s->typeName == typeName) {
            set.schema = s;
            return;
        }
    }
    PropertySchema* s = new PropertySchema;
    s->typeName = typeName;
    if (set.schema) {
        s->decls = set.schema->decls;
        s->defaults = set.schema->defaults;
    }
    s->next = gSchemas;
    gSchemas = s;
    set.schema = s;
}

void addPropertyDecl(PropertySet& set, const TString& name, const char* defaultValue, uint32_t kind, const char* help)
{
    PropertySchema* s = set.schema;
    if (!s || s->finished)
        return;
    s->decls.push(PropertyDecl{name, TString(help), kind});
    if (!defaultValue || !*defaultValue)
        return;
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
    if (set.schema)
        set.schema->finished = true;
}

void freeSchemas()
{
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
    float alpha = v.wordCount() >= 4 ? v.word(3).toFloat() : 1.0f;
    return TColor{v.word(0).toFloat(), v.word(1).toFloat(), v.word(2).toFloat(), alpha};
}

void PropertyRef::setVec3(const TVec3& v)
{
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
        return TString::fromFloat(std::floor(degrees * 10.0f + 0.5f) / 10.0f, 5);
    };
    set->setValue(name, tenth(e.x) + " " + tenth(e.y) + " " + tenth(e.z));
}

} // namespace EditorEntities
