#pragma once
// The labels' line breaking (line_breaks.hpp) for Qt's strings.

#include <QString>
#include <QStringList>

#include <functional>

namespace blevox {

// The labels' line breaking (line_breaks.hpp, shared with the other front
// end), for Qt's strings.
QStringList WrapKeepingSpaces(const QString& text, double maxWidth,
                              const std::function<double(const QString&)>& width);

}  // namespace blevox
