#pragma once
// Twips to pixels, for every front end: the windows are laid out in twips
// (1/1440 inch), so they keep their proportions at any dpi.

namespace blevox {

// The nearest whole pixel (a half away from zero): 15 twips to the pixel
// at 96 dpi. Each coordinate is rounded on its own.
constexpr int TwipsToPixels(int twips, int dpi)
{
    const long long scaled = static_cast<long long>(twips) * dpi;
    return static_cast<int>(scaled >= 0 ? (scaled + 720) / 1440 : -((-scaled + 720) / 1440));
}

}  // namespace blevox
