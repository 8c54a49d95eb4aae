#include "twips.hpp"

#include <gtest/gtest.h>

namespace blevox {
namespace {

TEST(TwipsToPixels, NearestPixelAtEachDpi)
{
    struct Case {
        int twips, dpi, pixels;
    } cases[] = {
        {1440, 96, 96}, {15, 96, 1},    {7, 96, 0},      {8, 96, 1},  // 0.47 and 0.53 of a pixel
        {5496, 96, 366}, {5496, 144, 550}, {3912, 96, 261}, {3912, 144, 391},  // the main window
        {2415, 96, 161}, {2415, 144, 242}, {10, 72, 1},  // half a pixel rounds away from zero
        {0, 96, 0},     {-15, 96, -1},  {-10, 72, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(TwipsToPixels(c.twips, c.dpi), c.pixels) << c.twips << " at " << c.dpi;
}

}  // namespace
}  // namespace blevox
