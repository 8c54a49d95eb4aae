// What the Windows front end decides without a screen: pixel sizes at a
// given dpi, the texts of its lists, the label's lines, and which input is
// dropped around a conversion. (The folder list's rows are the front ends'
// shared ones: frontend/folder_rows_test.cpp.)
#include "conversion_runner.hpp"
#include "file_chooser.hpp"
#include "wrapped_label.hpp"
#include "scratch_folder.hpp"
#include "pixels.hpp"
#include "reading_order.hpp"
#include "utf16.hpp"
#include "window_layouts.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace blevox {

// Found by argument-dependent lookup, so beside PixelBox.
bool operator==(const PixelBox& a, const PixelBox& b)
{
    // Compares all four numbers, so a control of the right size in the wrong place still fails the
    // test.
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Found by googletest when an EXPECT_EQ fails, so the report shows a box as "192,40 161x184" and
// not as raw bytes.
void PrintTo(const PixelBox& b, std::ostream* out) { *out << b.x << "," << b.y << " " << b.width << "x" << b.height; }

namespace {

// Each control is converted from its layout at both scales. The 144 dpi figures are not simply one
// and a half times those at 96: File1 is 161 wide at 96 and 241 at 144, so neither set can be
// worked out from the other.
TEST(Pixels, ControlsAt96And144Dpi)
{
    const MainWindowLayout main = MainLayout();
    struct Case {
        const char* what;
        ControlLayout control;
        UINT dpi;
        PixelBox expected;
    } cases[] = {
        {"File1", main.files, 96, {192, 40, 161, 184}},
        {"File1", main.files, 144, {288, 60, 241, 276}},
        {"Drive1", main.drives, 96, {8, 40, 161, 19}},
        {"Drive1", main.drives, 144, {12, 60, 241, 29}},
        {"EXIT", main.exit, 96, {144, 232, 73, 25}},
        {"EXIT", main.exit, 144, {216, 348, 109, 37}},
        {"nobmp OK", NobmpLayout().ok, 96, {88, 56, 65, 33}},
        {"nobmp OK", NobmpLayout().ok, 144, {132, 84, 97, 49}},
    };
    for (const Case& c : cases) EXPECT_EQ(PixelsOf(c.control, c.dpi), c.expected) << c.what << " at " << c.dpi;
}

// Sizes are converted from twips at their own dpi, not scaled up from the 96 dpi result: BLEVOX is
// 366 wide at 96 and 550 at 144, where 366 times 1.5 would give 549. The row for texpwt passes a
// height of 0, which must stay 0.
TEST(Pixels, WindowClientAreasAt96And144Dpi)
{
    struct Case {
        const char* what;
        int width, height;
        UINT dpi;
        int pixelWidth, pixelHeight;
    } cases[] = {
        {"BLEVOX", MainLayout().width, MainLayout().height, 96, 366, 261},
        {"BLEVOX", MainLayout().width, MainLayout().height, 144, 550, 391},
        {"high", HighLayout().width, HighLayout().height, 96, 250, 81},
        {"high", HighLayout().width, HighLayout().height, 144, 374, 121},
        {"txtdun", TxtdunLayout().width, TxtdunLayout().height, 96, 366, 166},
        {"txtdun", TxtdunLayout().width, TxtdunLayout().height, 144, 550, 250},
        {"texpwt", TexpwtLayout().width, 0, 96, 250, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TwipsToPixels(c.width, c.dpi), c.pixelWidth) << c.what << " at " << c.dpi;
        EXPECT_EQ(TwipsToPixels(c.height, c.dpi), c.pixelHeight) << c.what << " at " << c.dpi;
    }
}

// A point is 1/72 inch, so the height is points times dpi over 72, rounded to the nearest pixel:
// 9.6 at 96 dpi is 12.8 and gives 13, while 13.8 is 18.4 and gives 18. The minus sign is how
// CreateFontW is asked for a character height instead of a cell height.
TEST(Pixels, FontCellHeightsFromPoints)
{
    struct Case {
        double points;
        UINT dpi;
        int height;
    } cases[] = {
        {9.6, 96, -13}, {12, 96, -16}, {13.8, 96, -18},
        {9.6, 144, -19}, {12, 144, -24}, {13.8, 144, -28},
    };
    for (const Case& c : cases) EXPECT_EQ(FontHeight(c.points, c.dpi), c.height) << c.points << " pt at " << c.dpi;
}

TEST(DriveList, TextOfADrive)
{
    EXPECT_EQ(DriveText(L'C', L"System"), L"C: [System]");
    // A drive without a volume name gets no empty brackets.
    EXPECT_EQ(DriveText(L'A', L""), L"A:");
    EXPECT_EQ(DriveText(L'Z', L"\\\\server\\models"), L"Z: [\\\\server\\models]");
}

// Bit 0 of the mask stands for A and bit 25 for Z, so 0b101 is A and C. The letters come out in
// alphabetical order.
TEST(DriveList, LettersOfTheDriveMask)
{
    EXPECT_EQ(DriveLetters(0), std::vector<wchar_t>{});
    EXPECT_EQ(DriveLetters(0b101), (std::vector<wchar_t>{L'A', L'C'}));
    EXPECT_EQ(DriveLetters(DWORD(1) << 25 | DWORD(1) << 3), (std::vector<wchar_t>{L'D', L'Z'}));
}

// A folder of the real file system, removed afterwards.
class TempFolder : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works in a folder that was
    // not made.
    void SetUp() override { ASSERT_TRUE(scratch_.made()); }

    std::wstring Folder(const std::wstring& name) { return scratch_.Folder(name); }
    void File(const std::wstring& name) { ASSERT_TRUE(scratch_.File(name)); }

    ScratchFolder scratch_{L"blevox-win32ui-"};
    // Bound through scratch_, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    const std::wstring& root_ = scratch_.path();
};

// The text file and the folder named like a model must both be left out. The extension counts in
// either case, and the name beginning with a letter outside ASCII must come back unchanged.
TEST_F(TempFolder, ModelFilesWithTheirUtf16Names)
{
    File(L"GEAR.MDL");
    File(L"ß wing.mdl");
    File(L"notes.txt");
    Folder(L"folder.mdl");
    EXPECT_EQ(ModelFileNames(SystemFileSystem(), root_), (std::vector<std::wstring>{L"GEAR.MDL", L"ß wing.mdl"}));
}

// Digits by value, case aside, accents where the user's language puts
// them (the tests run in an English locale); names equal but for case by
// their code units. Both lists take this order.
TEST_F(TempFolder, NamesInTheUsersOrder)
{
    const std::vector<std::wstring> expected = {L"Äpfel", L"apple", L"Ünïcödé_b", L"wing",
                                                L"wing2", L"Wing3", L"wing10", L"Zzz_a"};
    std::vector<std::wstring> files;
    for (auto at = expected.rbegin(); at != expected.rend(); ++at) {
        Folder(*at);
        File(*at + L".mdl");
    }
    for (const std::wstring& name : expected) files.push_back(name + L".mdl");
    EXPECT_EQ(ModelFileNames(SystemFileSystem(), root_), files);
    std::vector<std::string> folders;
    for (auto at = expected.rbegin(); at != expected.rend(); ++at) folders.push_back(Narrow(*at));
    InReadingOrder(folders);
    std::vector<std::wstring> shown;
    for (const std::string& name : folders) shown.push_back(Widen(name));
    EXPECT_EQ(shown, expected);
    // Names that differ only in case (two files on other systems' drives).
    EXPECT_TRUE(ReadsBefore(L"Wing", L"wing"));
    EXPECT_FALSE(ReadsBefore(L"wing", L"Wing"));
    EXPECT_FALSE(ReadsBefore(L"wing", L"wing"));
}

// Listing a folder that does not exist gives an empty list, not an exception.
TEST_F(TempFolder, AFolderThatCannotBeListed)
{
    const std::wstring missing = root_ + L"\\missing";
    EXPECT_TRUE(ModelFileNames(SystemFileSystem(), missing).empty());
}

MSG Input(UINT message, DWORD time)
{
    MSG m{};
    m.message = message;
    m.time = time;
    return m;
}

// While the filter is closed, keyboard and mouse input is dropped, including clicks on the window
// frame. Painting, timers, commands and the program's own messages must still pass.
TEST(InputFilter, DropsEveryKindOfUserInputWhileClosed)
{
    InputFilter filter;
    filter.Close();
    for (UINT message : {WM_KEYDOWN, WM_CHAR, WM_SYSKEYDOWN, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONUP,
                         WM_MOUSEWHEEL, WM_MOUSEMOVE, WM_NCLBUTTONDOWN, WM_NCLBUTTONDBLCLK})
        EXPECT_TRUE(filter.Drops(Input(message, 0))) << std::hex << message;
    for (UINT message : {WM_PAINT, WM_TIMER, WM_COMMAND, WM_APP})
        EXPECT_FALSE(filter.Drops(Input(message, 0))) << std::hex << message;
}

// Open takes the time at which the run ended, and input stamped at that very millisecond is kept.
// Times must be compared by their wrapped difference: 0x00000005 comes 21 ms after 0xFFFFFFF0,
// although it is the smaller number.
TEST(InputFilter, AfterARunDropsOnlyInputMadeBeforeItsEnd)
{
    struct Case {
        DWORD end, time;
        bool dropped;
    } cases[] = {
        {1000, 999, true},
        {1000, 1000, false},
        {1000, 5000, false},
        {0xFFFFFFF0u, 0x00000005u, false},  // the millisecond count wrapped after the end
        {0x00000005u, 0xFFFFFFF0u, true},   // made before the count wrapped
    };
    for (const Case& c : cases) {
        InputFilter filter;
        filter.Close();
        filter.Open(c.end);
        EXPECT_EQ(filter.Drops(Input(WM_LBUTTONDOWN, c.time)), c.dropped) << c.end << " " << c.time;
        EXPECT_FALSE(filter.Drops(Input(WM_PAINT, c.time)));
    }
}

TEST(BackgroundRunner, WorksElsewhereAndLeavesNoInputFromMeanwhile)
{
    BackgroundRunner runner;
    const DWORD self = GetCurrentThreadId();
    DWORD worker = 0;
    // Make sure this thread has a message queue to post to.
    MSG message;
    // PostThreadMessageW fails for a thread without a queue, and the first call to a message
    // function such as this one creates it.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    // The work captures locals by reference and worker is read right afterwards, so the test
    // counts on Run returning only when the work is done.
    runner.Run([&] {
        worker = GetCurrentThreadId();
        PostThreadMessageW(self, WM_KEYDOWN, VK_RETURN, 0);
        PostThreadMessageW(self, WM_LBUTTONDBLCLK, 0, 0);
        Sleep(100);
    });
    EXPECT_NE(worker, 0u);
    EXPECT_NE(worker, self);
    // Nothing posted during the run may still be queued for this thread, neither keys nor mouse
    // messages.
    EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
    EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
    // The filter outlasts the run: input stamped a second ago predates its end and is dropped,
    // input stamped a second ahead is kept.
    EXPECT_TRUE(runner.filter().Drops(Input(WM_KEYDOWN, GetTickCount() - 1000)));
    EXPECT_FALSE(runner.filter().Drops(Input(WM_KEYDOWN, GetTickCount() + 1000)));
}

// An exception does not cross from one thread to another by itself, so this passes only if Run
// hands it over and throws it again here with its type intact.
TEST(BackgroundRunner, AFailureOfTheWorkReachesTheCaller)
{
    BackgroundRunner runner;
    EXPECT_THROW(runner.Run([] { throw std::runtime_error("disk gone"); }), std::runtime_error);
}

}  // namespace
}  // namespace blevox
