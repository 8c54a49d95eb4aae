#pragma once
// How the windows' labels break their texts into lines, for every front
// end: the system's own word break moves a word to the next line when the
// run of spaces after it does not fit, which is not how these texts were
// laid out.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace blevox {

// The part of a line that shows: trailing spaces take no room on screen.
template <class Char>
std::basic_string<Char> VisiblePart(const std::basic_string<Char>& line)
{
    std::size_t end = line.find_last_not_of(Char(' '));
    return end == std::basic_string<Char>::npos ? std::basic_string<Char>() : line.substr(0, end + 1);
}

// Breaks text into lines no wider than maxWidth, at word boundaries, and
// keeps runs of spaces: the texts use them to place words. Spaces that fit
// stay at the end of a line, one space is taken by the break itself, and
// the rest open the next line. A word wider than a whole line is broken
// after the last path separator ("/" or "\") that fits, else where it must
// be; "\n" always breaks. Costs a few measurements of a line's width per
// line, whatever the length of its words.
// width(line) is the line's width in the same unit as maxWidth.
template <class Char, class Width>
std::vector<std::basic_string<Char>> WrapKeepingSpaces(const std::basic_string<Char>& text, double maxWidth,
                                                       const Width& width)
{
    using String = std::basic_string<Char>;
    std::vector<String> lines;
    String line;
    auto fits = [&](const String& candidate) { return width(VisiblePart(candidate)) <= maxWidth; };
    auto breakLine = [&] {
        lines.push_back(line);
        line.clear();
    };
    // How many characters of word from start fit, at least one: doubling,
    // then halving, so a long word costs a few measurements, not one per
    // character.
    auto longestFitting = [&](const String& word, std::size_t start) {
        const std::size_t rest = word.size() - start;
        std::size_t good = 0, bad = 1;
        for (;;) {
            bad = std::min(bad, rest);
            if (!fits(word.substr(start, bad))) break;
            good = bad;
            if (good == rest) return rest;
            bad *= 2;
        }
        while (bad - good > 1) {
            std::size_t middle = good + (bad - good) / 2;
            if (fits(word.substr(start, middle))) good = middle;
            else bad = middle;
        }
        return std::max<std::size_t>(good, 1);
    };

    for (std::size_t i = 0; i < text.size();) {
        const Char c = text[i];
        if (c == Char('\n')) {
            breakLine();
            ++i;
            continue;
        }
        if (c == Char(' ')) {
            // Trailing spaces are invisible, so they always "fit"; what counts
            // is where they push the next word, measured with it below.
            if (line.empty() || width(line + c) <= maxWidth) line += c;
            else if (!VisiblePart(line).empty()) breakLine();  // this space is the break
            // else: a run of spaces longer than a line makes no blank line
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] != Char(' ') && text[end] != Char('\n')) ++end;
        const String word = text.substr(i, end - i);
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
        for (;;) {
            std::size_t n = longestFitting(word, start);
            if (n == word.size() - start) break;
            const Char separators[] = {Char('/'), Char('\\'), Char(0)};
            std::size_t separator = word.find_last_of(separators, start + n - 1);
            if (separator != String::npos && separator > start) n = separator - start + 1;
            lines.push_back(word.substr(start, n));
            start += n;
        }
        line = word.substr(start);
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

}  // namespace blevox
