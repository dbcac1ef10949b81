// Feeds arbitrary bytes to the XML reader, walks whatever parses, and prints it back through
// the writer: neither may crash, hang or read outside the text.
#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"
#include "tlib/base/txml.h"

#include <cstddef>
#include <cstdint>

namespace {

// Copies the reader's current subtree into the writer, touching every accessor on the way.
void copyTree(TXmlReader& xml, TXmlWriter& out, int& budget)
{
    for (; xml.isValid() && budget > 0; xml.next(), budget--) {
        TString name = xml.getName();
        if (name.isEmpty())
            continue;  // a text node: its element's value carries it
        out.addNode(name.c_str());
        int count = xml.getAttributeCount();
        for (int i = 0; i < count; i++)
            out.addAttribute(xml.getAttributeName(i).c_str(), xml.getAttributeValue(i).c_str());
        if (count > 0) {
            TString first = xml.getAttributeName(0);
            float floats[4];
            int i = 0;
            bool b = false;
            xml.getAttributeFloats(first.c_str(), floats, 4);
            xml.getAttributeInt(first.c_str(), i);
            xml.getAttributeBool(first.c_str(), b);
        }
        TString value = xml.getValue();
        if (!value.isEmpty())
            out.setValue(value.c_str());
        xml.enter();
        copyTree(xml, out, budget);
        xml.leave();
        out.leave();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream in;
    in.write(data, size);
    TXmlReader xml;
    if (!xml.parse(in, (int)size)) {
        (void)xml.getError();
        return 0;
    }
    TXmlWriter writer;
    int budget = 100000;
    copyTree(xml, writer, budget);
    TMemoryStream printed;
    writer.save(printed);

    // What the writer prints must parse again.
    TXmlReader again;
    if (!again.parse(printed, (int)printed.getSize()))
        __builtin_trap();
    return 0;
}
