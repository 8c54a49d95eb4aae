#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace blevox {

// Breaks text into lines no wider than maxWidth, at word boundaries, and
// keeps the runs of spaces the texts use to place words: spaces that fit
// stay at the end of a line, one space is taken by the break itself, and
// the rest open the next line. A word wider than a whole line is broken
// where it must be; "\n" always breaks.
//
// The system's own word break moves a word to the next line when the run
// of spaces after it does not fit, which is not how these texts were laid
// out, so labels get their lines from here.
std::vector<std::wstring> WrapKeepingSpaces(const std::wstring& text, int maxWidth,
                                            const std::function<int(const std::wstring&)>& width);

// Gives a static control the text broken into lines for its width and font.
void SetWrappedText(HWND label, const std::wstring& text);

}  // namespace blevox
