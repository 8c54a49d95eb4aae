#include "text_wrap.hpp"

namespace blevox {

QStringList WrapKeepingSpaces(const QString& text, double maxWidth,
                              const std::function<double(const QString&)>& width)
{
    QStringList lines;
    QString line;
    auto fits = [&](const QString& candidate) { return width(VisiblePart(candidate)) <= maxWidth; };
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
        while (!fits(word)) {
            qsizetype n = word.size() - 1;
            while (n > 1 && !fits(word.left(n))) --n;
            lines.append(word.left(n));
            word = word.mid(n);
        }
        line = word;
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
