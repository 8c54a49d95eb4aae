#pragma once
// The layouts' twips as Qt's pixels, at the logical dpi of the device.

#include "twips.hpp"

#include <QPaintDevice>
#include <QRect>
#include <QSize>

namespace blevox {

inline int Pixels(int twips, const QPaintDevice& device) { return TwipsToPixels(twips, device.logicalDpiX()); }

inline QSize PixelSize(int width, int height, const QPaintDevice& device)
{
    return {Pixels(width, device), Pixels(height, device)};
}

inline QRect PixelRect(int left, int top, int width, int height, const QPaintDevice& device)
{
    return {Pixels(left, device), Pixels(top, device), Pixels(width, device), Pixels(height, device)};
}

}  // namespace blevox
