#include "label_wrap.hpp"

namespace blevox {
namespace {

std::wstring VisiblePart(const std::wstring& line)
{
    std::size_t end = line.find_last_not_of(L' ');
    return end == std::wstring::npos ? std::wstring() : line.substr(0, end + 1);
}

}  // namespace

std::vector<std::wstring> WrapKeepingSpaces(const std::wstring& text, int maxWidth,
                                            const std::function<int(const std::wstring&)>& width)
{
    std::vector<std::wstring> lines;
    std::wstring line;
    auto fits = [&](const std::wstring& candidate) { return width(VisiblePart(candidate)) <= maxWidth; };
    auto breakLine = [&] {
        lines.push_back(line);
        line.clear();
    };

    for (std::size_t i = 0; i < text.size();) {
        const wchar_t c = text[i];
        if (c == L'\n') {
            breakLine();
            ++i;
            continue;
        }
        if (c == L' ') {
            if (line.empty() || width(line + c) <= maxWidth) line += c;
            else if (!VisiblePart(line).empty()) breakLine();  // this space is the break
            // else: a run of spaces longer than a line makes no blank line
            ++i;
            continue;
        }
        std::size_t end = text.find_first_of(L" \n", i);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring word = text.substr(i, end - i);
        i = end;
        if (fits(line + word)) {
            line += word;
            continue;
        }
        // Where only carried-over spaces stand before it, the word does not
        // fit even on a line of its own: it starts flush instead.
        if (VisiblePart(line).empty()) line.clear();
        else breakLine();
        std::size_t start = 0;
        while (start < word.size()) {
            std::size_t n = 1;
            while (start + n < word.size() && fits(word.substr(start, n + 1))) ++n;
            if (start + n == word.size()) break;
            lines.push_back(word.substr(start, n));
            start += n;
        }
        line = word.substr(start);
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

void SetWrappedText(HWND label, const std::wstring& text)
{
    RECT box;
    GetClientRect(label, &box);
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
    auto width = [dc](const std::wstring& s) {
        SIZE size{};
        GetTextExtentPoint32W(dc, s.c_str(), int(s.size()), &size);
        return int(size.cx);
    };
    std::wstring wrapped;
    for (const std::wstring& line : WrapKeepingSpaces(text, box.right - box.left, width)) {
        if (!wrapped.empty()) wrapped += L"\r\n";
        wrapped += line;
    }
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    SetWindowTextW(label, wrapped.c_str());
}

}  // namespace blevox
