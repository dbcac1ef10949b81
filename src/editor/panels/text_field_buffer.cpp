// The growing text of a panel field: the UI library asks for more room as the text grows, and
// the buffer hands it a larger block, so neither typing nor a long stored value is ever cut.
#include <imgui.h>

#include <cstring>

#include "editor/panels/editor_panels.h"

void TextFieldBuffer::set(const char* text)
{
    const int32_t n = int32_t(strlen(text));
    mChars.resize(n + 1);
    memcpy(mChars.data(), text, size_t(n) + 1);
}

int TextFieldBuffer::resize(ImGuiInputTextCallbackData* data)
{
    if (data->EventFlag != ImGuiInputTextFlags_CallbackResize)
        return 0;
    TArray<char>& chars = static_cast<TextFieldBuffer*>(data->UserData)->mChars;
    chars.resize(data->BufSize > data->BufTextLen ? data->BufSize : data->BufTextLen + 1);
    data->Buf = chars.data();
    return 0;
}

bool TextFieldBuffer::input(const char* label, int32_t flags)
{
    return ImGui::InputText(label, mChars.data(), size_t(mChars.count()), flags | ImGuiInputTextFlags_CallbackResize,
                            resize, this);
}

bool TextFieldBuffer::inputMultiline(const char* label, float width, float height)
{
    return ImGui::InputTextMultiline(label, mChars.data(), size_t(mChars.count()), ImVec2(width, height),
                                     ImGuiInputTextFlags_CallbackResize, resize, this);
}
