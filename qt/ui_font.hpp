#pragma once
// The font the windows' texts were laid out in, on Qt.

#include <QFont>

namespace blevox {

// The windows were laid out for a small sans serif; Liberation Sans has
// the widths the texts were placed with (wider faces push words onto a
// further line and out of their boxes).
inline QFont UiFont(double points)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setWeight(QFont::Normal);
    return font;
}

}  // namespace blevox
