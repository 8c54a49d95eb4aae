/*
 * Breaks a label's text into lines by measuring it in the label's own font and width, then sets
 * the result as its text.
 */
#include "wrapped_label.hpp"

#include "line_breaks.hpp"

#include <functional>

namespace blevox {

// The label must already have its final size and font; call this again when either changes.
void SetWrappedText(HWND label, const std::wstring& text)
{
    RECT box;
    GetClientRect(label, &box);
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
    const std::function<double(const std::wstring&)> width = [dc](const std::wstring& s) {
        SIZE size{};
        GetTextExtentPoint32W(dc, s.c_str(), int(s.size()), &size);
        return double(size.cx);
    };
    std::wstring wrapped;
    for (const std::wstring& line : WrapKeepingSpaces(text, double(box.right - box.left), width)) {
        // A static control starts a new line at this pair.
        if (!wrapped.empty()) wrapped += L"\r\n";
        wrapped += line;
    }
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    SetWindowTextW(label, wrapped.c_str());
}

}  // namespace blevox
