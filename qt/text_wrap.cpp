#include "text_wrap.hpp"

#include "line_breaks.hpp"

namespace blevox {

QStringList WrapKeepingSpaces(const QString& text, double maxWidth,
                              const std::function<double(const QString&)>& width)
{
    const std::function<double(const std::u16string&)> measure = [&](const std::u16string& s) {
        return width(QString::fromStdU16String(s));
    };
    QStringList lines;
    for (const std::u16string& line : WrapKeepingSpaces(text.toStdU16String(), maxWidth, measure))
        lines.append(QString::fromStdU16String(line));
    return lines;
}

}  // namespace blevox
