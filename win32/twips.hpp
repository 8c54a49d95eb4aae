#pragma once

#include "window_layouts.hpp"

#include <windows.h>

namespace blevox {

// Window layouts are given in twips, 1/1440 inch: 15 twips to the pixel at
// 96 dpi. Each coordinate is rounded on its own, to the nearest pixel.
inline int Pixels(int twips, UINT dpi) { return MulDiv(twips, int(dpi), 1440); }

struct PixelBox {
    int x, y, width, height;
};

inline PixelBox PixelsOf(const ControlLayout& control, UINT dpi)
{
    return {Pixels(control.left, dpi), Pixels(control.top, dpi), Pixels(control.width, dpi),
            Pixels(control.height, dpi)};
}

// A font's cell height for CreateFontW: negative, so the size is that of the
// characters, as point sizes are meant.
inline int FontHeight(double points, UINT dpi) { return -int(points * dpi / 72.0 + 0.5); }

}  // namespace blevox
