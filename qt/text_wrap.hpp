#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace blevox {

// Breaks text into lines no wider than maxWidth, at word boundaries, and
// keeps runs of spaces: the texts use them to place words. Spaces that fit
// stay at the end of a line, one space is taken by the break itself, and
// the rest open the next line. A word wider than a whole line is broken
// after the last path separator ("/") that fits, else where it must be;
// "\n" always breaks. Costs a few measurements of a line's width per line.
QStringList WrapKeepingSpaces(const QString& text, double maxWidth,
                              const std::function<double(const QString&)>& width);

// The width a line shows: its trailing spaces take no room on screen.
QString VisiblePart(const QString& line);

}  // namespace blevox
