#pragma once
// A static control's text broken as the layouts mean it.

#include <windows.h>

#include <string>

namespace blevox {

// Gives a static control the text broken into lines for its width and font.
void SetWrappedText(HWND label, const std::wstring& text);

}  // namespace blevox
