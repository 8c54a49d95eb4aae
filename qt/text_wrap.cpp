#include "text_wrap.hpp"

#include <algorithm>

namespace blevox {
namespace {

// How many characters of word from start fit, at least one. Searched by
// doubling and then halving, so a word of any length costs a few
// measurements of at most a line's width each.
qsizetype LongestFittingPrefix(const QString& word, qsizetype start, const std::function<bool(const QString&)>& fits)
{
    const qsizetype rest = word.size() - start;
    qsizetype good = 0, bad = 1;
    for (;;) {
        bad = std::min(bad, rest);
        if (!fits(word.mid(start, bad))) break;
        good = bad;
        if (good == rest) return rest;
        bad *= 2;
    }
    while (bad - good > 1) {
        qsizetype middle = good + (bad - good) / 2;
        if (fits(word.mid(start, middle))) good = middle;
        else bad = middle;
    }
    return std::max<qsizetype>(good, 1);
}

}  // namespace

QStringList WrapKeepingSpaces(const QString& text, double maxWidth,
                              const std::function<double(const QString&)>& width)
{
    QStringList lines;
    QString line;
    const std::function<bool(const QString&)> fits = [&](const QString& candidate) {
        return width(VisiblePart(candidate)) <= maxWidth;
    };
    auto breakLine = [&] {
        lines.append(line);
        line.clear();
    };

    for (qsizetype i = 0; i < text.size();) {
        QChar c = text.at(i);
        if (c == QLatin1Char('\n')) {
            breakLine();
            ++i;
            continue;
        }
        if (c == QLatin1Char(' ')) {
            // Trailing spaces are invisible, so they always "fit"; what counts
            // is where they push the next word, measured with it below.
            if (width(line + c) <= maxWidth || line.isEmpty()) line += c;
            else if (!VisiblePart(line).isEmpty()) breakLine();  // this space is the break
            // else: a run of spaces longer than a line makes no blank line
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && text.at(end) != QLatin1Char(' ') && text.at(end) != QLatin1Char('\n')) ++end;
        QString word = text.mid(i, end - i);
        i = end;
        if (fits(line + word)) {
            line += word;
            continue;
        }
        // Where only carried-over spaces stand before it, the word does not
        // fit even on a line of its own: it starts flush instead.
        if (VisiblePart(line).isEmpty()) line.clear();
        else breakLine();
        // Piece by piece, each the longest that fits, ended after a path
        // separator where the piece holds one.
        qsizetype start = 0;
        for (;;) {
            qsizetype n = LongestFittingPrefix(word, start, fits);
            if (n == word.size() - start) break;
            qsizetype separator = word.lastIndexOf(QLatin1Char('/'), start + n - 1);
            if (separator > start) n = separator - start + 1;
            lines.append(word.mid(start, n));
            start += n;
        }
        line = word.mid(start);
    }
    if (!line.isEmpty() || lines.isEmpty()) lines.append(line);
    return lines;
}

QString VisiblePart(const QString& line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1) == QLatin1Char(' ')) --end;
    return line.left(end);
}

}  // namespace blevox
