#include "reference_window.hpp"

#include <gtest/gtest.h>

#include <string>

namespace blevox {
namespace {

// Two references four bytes apart, "X.0AF.1AF": the windows at 0 and at 4
// share byte 4. Each holds what its rewrite found, so the second one's
// starts with the "P" the first one wrote there.
const unsigned char kLeft[] = {'X', '.', '0', 'A', 'F'};
const unsigned char kRight[] = {'P', '.', '1', 'A', 'F'};

struct SharedByteCase {
    const char* name;
    std::string file;        // the nine bytes as a stopped run, or another program, left them
    bool foundOrWritten[2];  // each window's bytes as one of the two found or wrote them
    bool asLeft[2];          // each window as the whole run left it
};

void PrintTo(const SharedByteCase& c, std::ostream* os) { *os << c.name; }

class SharedByte : public ::testing::TestWithParam<SharedByteCase> {};

TEST_P(SharedByte, EachWindowIsJudgedWithItsNeighboursShare)
{
    const SharedByteCase& c = GetParam();
    ASSERT_EQ(c.file.size(), 9u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.file.data());
    ReferenceWindow::Neighbours left, right;
    left.right = kRight;
    right.left = kLeft;
    EXPECT_EQ(ReferenceWindow::FoundOrWritten(kLeft, left, bytes), c.foundOrWritten[0]) << "the left window";
    EXPECT_EQ(ReferenceWindow::FoundOrWritten(kRight, right, bytes + 4), c.foundOrWritten[1]) << "the right window";
    EXPECT_EQ(ReferenceWindow::AsLeft(kLeft, left, bytes), c.asLeft[0]) << "the left window";
    EXPECT_EQ(ReferenceWindow::AsLeft(kRight, right, bytes + 4), c.asLeft[1]) << "the right window";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedByte,
    ::testing::Values(SharedByteCase{"AsFound", "X.0AF.1AF", {true, true}, {false, false}},
                      SharedByteCase{"Converted", "0.BM1.BMP", {true, true}, {true, true}},
                      // The shared byte holds the left one's "P": the right one is not written yet.
                      SharedByteCase{"StoppedBetweenTheTwo", "0.BMP.1AF", {true, true}, {false, false}},
                      SharedByteCase{"RightOneWrittenFirst", "X.0A1.BMP", {true, true}, {false, true}},
                      SharedByteCase{"AnotherProgramsSharedByte", "0.BMZ.BMP", {false, false}, {false, false}},
                      SharedByteCase{"AnotherProgramsByteInTheLeftOne", "Q.0AF.1AF", {false, true}, {false, false}},
                      SharedByteCase{"AnotherProgramsByteInTheRightOne", "0.BM1.BMQ", {true, false}, {true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReferenceWindow, ASharedByteIsTheLeftWindowsBeforeTheRun)
{
    EXPECT_TRUE(ReferenceWindow::ShareAByte<std::size_t>(0, 4));
    EXPECT_FALSE(ReferenceWindow::ShareAByte<std::size_t>(0, 5));
    ReferenceWindow::Neighbours alone, right;
    right.left = kLeft;
    EXPECT_EQ(ReferenceWindow::FoundFirst(kLeft, alone), 'X');
    EXPECT_EQ(ReferenceWindow::FoundFirst(kRight, right), 'F') << "the file had 'F' there, not the 'P' recorded";
}

}  // namespace
}  // namespace blevox
