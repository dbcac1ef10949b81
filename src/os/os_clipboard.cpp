#include "os/os_clipboard.h"

namespace {

std::string gLocalText;
OsClipboardSet gSet = nullptr;
OsClipboardGet gGet = nullptr;

}  // namespace

void osClipboardSetBackend(OsClipboardSet set, OsClipboardGet get)
{
    gSet = set && get ? set : nullptr;
    gGet = set && get ? get : nullptr;
}

bool osClipboardSetText(const std::string& text)
{
    gLocalText = text;
    return gSet ? gSet(text.c_str()) : true;
}

std::string osClipboardGetText()
{
    if (gGet) {
        std::string text;
        if (gGet(text))
            return text;
        // The desktop's clipboard is unreachable or holds something else: what this process
        // copied last is still the best answer.
    }
    return gLocalText;
}
