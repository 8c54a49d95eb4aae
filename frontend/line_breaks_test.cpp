#include "line_breaks.hpp"

#include <gtest/gtest.h>

namespace blevox {
namespace {

using Lines = std::vector<std::string>;

// Every character one unit wide.
double Units(const std::string& s) { return double(s.size()); }

Lines Wrap(const std::string& text, double width) { return WrapKeepingSpaces(text, width, Units); }

TEST(LineBreaks, SpacesThatDoNotFitOpenTheNextLine)
{
    const std::string text = "Highlight the desired MDL file, then     Double-Click it or press Enter.";
    struct Case {
        double width;
        Lines lines;
    } cases[] = {
        {36, {"Highlight the desired MDL file, then", "    Double-Click it or press Enter."}},
        {38, {"Highlight the desired MDL file, then  ", "  Double-Click it or press Enter."}},
        {30, {"Highlight the desired MDL ", "file, then     Double-Click it", "or press Enter."}},
    };
    for (const Case& c : cases) EXPECT_EQ(Wrap(text, c.width), c.lines) << c.width;
}

TEST(LineBreaks, LongWordsNewlinesAndRunsLongerThanALine)
{
    struct Case {
        std::string text;
        double width;
        Lines lines;
    } cases[] = {
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"ab\ncd", 10, {"ab", "cd"}},
        {"a          b", 4, {"a   ", "b"}},
        {"", 4, {""}},
        // A path breaks after its separators where a piece holds one.
        {"/home/ann/models/gear.mdl", 12, {"/home/ann/", "models/", "gear.mdl"}},
        {"C:\\MODELS\\AIRCRAFT\\GEAR.MDL", 12, {"C:\\MODELS\\", "AIRCRAFT\\", "GEAR.MDL"}},
        // Wider than a line even one character at a time: one each, no endless loop.
        {"abc", 0.5, {"a", "b", "c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Wrap(c.text, c.width), c.lines) << c.text;
}

// A path of thousands of characters costs a few measurements per line,
// not one per character of every line (which froze the failure notice).
TEST(LineBreaks, ALongPathTakesFewMeasurements)
{
    std::string path;
    while (path.size() < 4000) path += "/abcdefghijklmnopqrstuvwxyz0123456789";
    long measured = 0;
    auto counting = [&](const std::string& s) {
        measured += long(s.size());
        return Units(s);
    };
    const Lines lines = WrapKeepingSpaces(path, 80, counting);
    std::string joined;
    for (const std::string& l : lines) {
        EXPECT_LE(l.size(), 80u);
        joined += l;
    }
    EXPECT_EQ(joined, path);
    EXPECT_LT(measured, 20 * long(path.size()));
}

}  // namespace
}  // namespace blevox
