// Helpers of the editor tests: running the pass over a text, reading XML into a plain tree for
// comparisons, and pointing "templates.xml" at a file of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "editor/editor.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/base/txml.h"

// An XML element with its attributes in document order and its child elements.
struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<XmlElement> children;

    const std::string* attribute(const std::string& key) const
    {
        for (const auto& a : attributes)
            if (a.first == key)
                return &a.second;
        return nullptr;
    }
    std::string value(const std::string& key) const
    {
        const std::string* v = attribute(key);
        return v ? *v : std::string("<absent>");
    }
    // The children of that element name, in order.
    std::vector<const XmlElement*> childrenNamed(const std::string& element) const
    {
        std::vector<const XmlElement*> out;
        for (const XmlElement& c : children)
            if (c.name == element)
                out.push_back(&c);
        return out;
    }
};

inline void readElement(TXmlReader& xml, XmlElement& out)
{
    out.name = xml.getName().c_str();
    for (int i = 0; i < xml.getAttributeCount(); i++)
        out.attributes.emplace_back(xml.getAttributeName(i).c_str(), xml.getAttributeValue(i).c_str());
    if (xml.enter()) {
        for (; xml.isValid(); xml.next()) {
            if (xml.getName().isEmpty())
                continue;
            out.children.emplace_back();
            readElement(xml, out.children.back());
        }
        xml.leave();
    }
}

// False when the text does not parse.
inline bool parseXml(const std::string& text, XmlElement& out)
{
    TMemoryStream in;
    in.write(text.data(), text.size());
    TXmlReader xml;
    if (!xml.parse(in, int(text.size())))
        return false;
    out = XmlElement();
    readElement(xml, out);
    return true;
}

inline std::string streamText(const TMemoryStream& s)
{
    return std::string(reinterpret_cast<const char*>(s.getData()), s.getSize());
}

// Reads a document into a tree of the caller's (the editor's own tree is dropped first).
inline EditorEntities::Entity* loadText(Editor& editor, const std::string& text)
{
    TMemoryStream in;
    in.write(text.data(), text.size());
    editor.resetScene(false);
    return editor.loadSceneXml(in, int64_t(text.size()));
}

// Runs the pass over a text; `parsed` receives its result.
inline std::string processText(Editor& editor, const std::string& text, const char* layers = "",
                               bool keepCaches = false, bool* parsed = nullptr)
{
    TMemoryStream in, out;
    in.write(text.data(), text.size());
    bool ok = editor.processLevel(in, int64_t(text.size()), TString(layers), out, keepCaches);
    if (parsed)
        *parsed = ok;
    return streamText(out);
}

// The pass's output as a tree; a failed test when it does not parse.
inline XmlElement processToTree(Editor& editor, const std::string& text, const char* layers = "")
{
    XmlElement tree;
    std::string out = processText(editor, text, layers);
    EXPECT_TRUE(parseXml(out, tree)) << out;
    return tree;
}

// Redirects "data/templates.xml" (and only it) to another file while it lives.
class TemplatesFile : public TDataPathResolver {
public:
    explicit TemplatesFile(const std::string& path) : mPath(path.c_str())
    {
        ResourceManager::get().setDataPathResolver(this);
    }
    ~TemplatesFile() override { ResourceManager::get().setDataPathResolver(nullptr); }
    TString resolveDataPath(const TString& path) override
    {
        return path == "data/templates.xml" ? mPath : path;
    }

private:
    TString mPath;
};

// Sets the resource manager's level folder while it lives (what the level load does).
class LevelFolder {
public:
    explicit LevelFolder(const std::string& folder) { ResourceManager::get().setLevelFolder(folder.c_str()); }
    ~LevelFolder() { ResourceManager::get().setLevelFolder(TString()); }
};
