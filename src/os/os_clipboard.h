// The system clipboard as plain UTF-8 text. The video layer hands in the desktop's clipboard
// when it starts (osClipboardSetBackend); before that, and on a headless run, the text stays in
// the process, so copying and pasting between text fields works everywhere. Main thread only.
#pragma once

#include <string>

typedef bool (*OsClipboardSet)(const char* text);
// Returns false when the clipboard holds no text.
typedef bool (*OsClipboardGet)(std::string& text);

// Both null puts the in-process clipboard back.
void osClipboardSetBackend(OsClipboardSet set, OsClipboardGet get);
bool osClipboardSetText(const std::string& text);
// The clipboard's text; empty when it holds none.
std::string osClipboardGetText();
