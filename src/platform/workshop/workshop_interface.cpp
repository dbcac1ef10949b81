// The item id file both workshops keep in a published mod folder, and opening web addresses.
#include "platform/workshop/workshop_interface.h"

#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tthread.h"

// Reads the file to its end and lets each usable line overwrite the last, so "123 old" followed by
// "456" gives "456".
TString WorkshopInterface::readIdFile(const TString& path)
{
    TString result;
    TFileInputStream in;
    if (!in.open(path))
        return result;
    while (!in.atEnd()) {
        TString line = in.readLine();
        line.trim();
        // The trim above makes an indented "#" count as a comment and a line of spaces count as
        // empty.
        if (line.isEmpty() || line.startsWith("#"))
            continue;
        result = line.word(0);
    }
    return result;
}

TString WorkshopInterface::idFileText(const TString& itemId, const char* const comments[3])
{
    TString text = TString::format("%s\n\n", itemId.c_str());
    // Reads three entries whatever the caller has, and readIdFile skips them later only if they
    // begin with "#".
    for (int i = 0; i < 3; i++) {
        text += comments[i];
        text += "\n";
    }
    return text;
}

bool openWebAddress(const TString& address)
{
    if (!address.startsWith("https://", false) && !address.startsWith("http://", false)) {
        TLog::printf(LOG_WARNING, "Refused to open an address that is not a web page: %s", address.c_str());
        return false;
    }
    return openUrl(address);
}
