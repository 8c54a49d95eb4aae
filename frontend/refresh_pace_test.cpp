#include "refresh_pace.hpp"

#include <gtest/gtest.h>

namespace blevox {
namespace {

TEST(RefreshPace, SettlesFirstThenKeepsPaceWithTheReading)
{
    struct Case {
        int took, delay;
    } cases[] = {{0, 150}, {20, 150}, {37, 150}, {100, 400}, {400, 1600}, {900, 2000}, {60000, 2000}, {-5, 150}};
    for (const Case& c : cases) {
        RefreshPace pace;
        EXPECT_EQ(pace.DelayMs(), 150);
        pace.Took(c.took);
        EXPECT_EQ(pace.DelayMs(), c.delay) << "after a reading of " << c.took << " ms";
    }
}

}  // namespace
}  // namespace blevox
