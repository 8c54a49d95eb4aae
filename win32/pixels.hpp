#pragma once
// The layouts' twips as the system's pixels at a window's dpi, and point
// sizes as font cell heights.

#include "twips.hpp"
#include "window_layouts.hpp"

#include <windows.h>

namespace blevox {

struct PixelBox {
    int x, y, width, height;
};

inline PixelBox PixelsOf(const ControlLayout& control, UINT dpi)
{
    const int d = int(dpi);
    return {TwipsToPixels(control.left, d), TwipsToPixels(control.top, d), TwipsToPixels(control.width, d),
            TwipsToPixels(control.height, d)};
}

// A font's cell height for CreateFontW: negative, so the size is that of the
// characters, as point sizes are meant.
inline int FontHeight(double points, UINT dpi) { return -int(points * dpi / 72.0 + 0.5); }

}  // namespace blevox
