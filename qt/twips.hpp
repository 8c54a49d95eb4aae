#pragma once

#include <QPaintDevice>
#include <QRect>
#include <QSize>

namespace blevox {

// Window layouts are given in twips, 1/1440 inch, so they keep their
// proportions on any screen: 15 twips to the pixel at 96 dpi.
inline int Twips(int twips, const QPaintDevice& device)
{
    return (twips * device.logicalDpiX() + 720) / 1440;
}

inline QSize TwipsSize(int width, int height, const QPaintDevice& device)
{
    return {Twips(width, device), Twips(height, device)};
}

inline QRect TwipsRect(int left, int top, int width, int height, const QPaintDevice& device)
{
    return {Twips(left, device), Twips(top, device), Twips(width, device), Twips(height, device)};
}

}  // namespace blevox
