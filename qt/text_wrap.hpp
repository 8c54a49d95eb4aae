#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace blevox {

// The labels' line breaking (line_breaks.hpp, shared with the other front
// end), for Qt's strings.
QStringList WrapKeepingSpaces(const QString& text, double maxWidth,
                              const std::function<double(const QString&)>& width);

// The width a line shows: its trailing spaces take no room on screen.
QString VisiblePart(const QString& line);

}  // namespace blevox
