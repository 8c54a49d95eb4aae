// The real main window's lists as the system draws them at 96 dpi: long
// names scroll into view whole.
#include "main_window_fixture.hpp"
#include "conversion_runner.hpp"
#include "forwarding_file_system.hpp"
#include "paths.hpp"
#include "utf16.hpp"
#include "window_layouts.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace blevox {
namespace {

int ClientWidth(HWND list)
{
    RECT client;
    GetClientRect(list, &client);
    return client.right;
}

int TextWidth(HWND list, const std::wstring& text)
{
    HDC dc = GetDC(list);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    return size.cx;
}

int RowOf(HWND list, const std::wstring& name)
{
    return int(SendMessageW(list, LB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(name.c_str())));
}

bool SidewaysScrollBarShown(HWND list)
{
    SCROLLBARINFO info{};
    info.cbSize = sizeof info;
    return GetScrollBarInfo(list, OBJID_HSCROLL, &info) && !(info.rgstate[0] & STATE_SYSTEM_INVISIBLE);
}

void Scroll(HWND list, WORD to) { SendMessageW(list, WM_HSCROLL, MAKEWPARAM(to, 0), 0); }

// The pixels of a picture that are not the windows' background colour.
class Ink {
public:
    // What `draw` paints over the background in a picture of that size.
    Ink(int width, int height, const std::function<void(HDC)>& draw) : width_(width), height_(height)
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(dc, bitmap);
        RECT all{0, 0, width, height};
        FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
        draw(dc);
        GdiFlush();
        const COLORREF window = GetSysColor(COLOR_WINDOW);
        const DWORD background = DWORD(GetRValue(window)) << 16 | DWORD(GetGValue(window)) << 8 | GetBValue(window);
        const auto* pixels = static_cast<const DWORD*>(bits);
        for (int i = 0; i < width * height; ++i) inked_.push_back((pixels[i] & 0xFFFFFF) != background);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }

    // The rightmost column inked in rows top to bottom - 1; -1 for none.
    int Rightmost(int top, int bottom) const
    {
        for (int x = width_ - 1; x >= 0; --x)
            for (int y = std::max(top, 0); y < std::min(bottom, height_); ++y)
                if (inked_[std::size_t(y * width_ + x)]) return x;
        return -1;
    }
    // The inked pixels of the last `columns` inked columns of those rows,
    // placed from the last column and the first inked row among them:
    // how a line of text ends, wherever it was drawn.
    std::vector<std::pair<int, int>> Ending(int columns, int top, int bottom) const
    {
        const int right = Rightmost(top, bottom);
        std::vector<std::pair<int, int>> ink;
        for (int y = std::max(top, 0); y < std::min(bottom, height_); ++y)
            for (int x = std::max(right - columns + 1, 0); x <= right; ++x)
                if (inked_[std::size_t(y * width_ + x)]) ink.emplace_back(right - x, y);
        int first = height_;
        for (const auto& p : ink) first = std::min(first, p.second);
        for (auto& p : ink) p.second -= first;
        std::sort(ink.begin(), ink.end());
        return ink;
    }

private:
    int width_, height_;
    std::vector<bool> inked_;
};

// The list's client area as it paints it now.
Ink Snapshot(HWND list)
{
    RECT client;
    GetClientRect(list, &client);
    return Ink(client.right, client.bottom, [list](HDC dc) {
        SendMessageW(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
    });
}

// A name as the list's font draws it, whole.
Ink Drawn(HWND list, const std::wstring& name)
{
    return Ink(TextWidth(list, name) + 8, 80, [&](HDC dc) {
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        TextOutW(dc, 2, 2, name.c_str(), int(name.size()));
        SelectObject(dc, old);
    });
}

// The rows of an entry, without its outermost pixel lines, where a focus
// frame would be.
std::pair<int, int> RowsOf(HWND list, int row)
{
    RECT item{};
    SendMessageW(list, LB_GETITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&item));
    return {item.top + 1, item.bottom - 1};
}

TEST_F(MainWindowTest, LongNamesScrollIntoViewWhole)
{
    const std::wstring longFolder = L"a folder whose name is longer than the list is wide";
    const std::wstring longFile = L"b model whose name is longer than the list is wide.mdl";
    folder_.Folder(longFolder);
    folder_.Folder(L"gear");
    ASSERT_TRUE(folder_.File(L"a.mdl"));
    ASSERT_TRUE(folder_.File(longFile));
    ASSERT_TRUE(folder_.File(L"c.mdl"));
    ASSERT_NO_FATAL_FAILURE(Open());

    struct Case {
        const char* what;
        HWND list;
        std::wstring name;
    } cases[] = {{"Dir1", window_->Dir1->hwnd(), longFolder}, {"File1", window_->File1->hwnd(), longFile}};
    for (const char* when : {"as made", "with the fonts of 144 dpi"}) {
        if (std::string(when) != "as made") {
            // A move to a screen of more dpi: new fonts, and new sizes.
            RECT frame;
            GetWindowRect(window_->hwnd(), &frame);
            SendMessageW(window_->hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&frame));
            Pump(50);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + when);
            const int row = RowOf(c.list, c.name);
            ASSERT_GE(row, 0);
            const int width = ClientWidth(c.list);
            EXPECT_GE(SendMessageW(c.list, LB_GETHORIZONTALEXTENT, 0, 0), TextWidth(c.list, c.name));
            EXPECT_TRUE(SidewaysScrollBarShown(c.list));
            const auto [top, bottom] = RowsOf(c.list, row);
            // Unscrolled, the name runs on past the list's right edge (its
            // ink stops there, or in the gap between two letters)...
            EXPECT_GE(Snapshot(c.list).Rightmost(top, bottom), width - 6);
            // ...and scrolled to the end, it ends in view as it ends when
            // drawn whole, with the list's background after it.
            Scroll(c.list, SB_RIGHT);
            const Ink scrolled = Snapshot(c.list);
            EXPECT_LT(scrolled.Rightmost(top, bottom), width - 2);
            EXPECT_EQ(scrolled.Ending(24, top, bottom), Drawn(c.list, c.name).Ending(24, 0, 80));
            Scroll(c.list, SB_LEFT);
        }
    }
}

TEST_F(MainWindowTest, ShortNamesScrollNoWay)
{
    folder_.Folder(L"a folder whose name is longer than the list is wide");
    ASSERT_TRUE(folder_.File(L"b model whose name is longer than the list is wide.mdl"));
    ASSERT_NO_FATAL_FAILURE(Open());
    HWND lists[] = {window_->Dir1->hwnd(), window_->File1->hwnd()};
    for (HWND list : lists) EXPECT_TRUE(SidewaysScrollBarShown(list));
    Scroll(window_->Dir1->hwnd(), SB_RIGHT);

    // A drive's root, whose folders have short names, and no model files.
    window_->Dir1->SetPath(Widen(RootOf(Narrow(folder_.path()))));
    Pump(20);
    for (HWND list : lists) {
        EXPECT_FALSE(SidewaysScrollBarShown(list));
        EXPECT_EQ(GetScrollPos(list, SB_HORZ), 0);
    }
}

// The colour a list paints behind a row, near its right end, away from
// the text.
COLORREF RowColour(HWND list, int row)
{
    RECT client, item{};
    GetClientRect(list, &client);
    SendMessageW(list, LB_GETITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&item));
    HDC screen = GetDC(list);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SendMessageW(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
    const COLORREF colour = GetPixel(dc, client.right - 4, (item.top + item.bottom) / 2);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(list, screen);
    return colour;
}

// Only the list with the keyboard focus draws its selection in the active
// colours; the other keeps its selection in view in the inactive ones.
TEST_F(MainWindowTest, OnlyTheFocusedListShowsTheActiveSelection)
{
    folder_.Folder(L"sub");
    ASSERT_TRUE(folder_.File(L"a.mdl"));
    ASSERT_NO_FATAL_FAILURE(Open());
    HWND folders = window_->Dir1->hwnd(), files = window_->File1->hwnd();
    SendMessageW(files, LB_SETCURSEL, 0, 0);
    const int shown = int(SendMessageW(folders, LB_GETCURSEL, 0, 0));
    const COLORREF active = GetSysColor(COLOR_HIGHLIGHT), inactive = GetSysColor(COLOR_BTNFACE);
    ASSERT_NE(active, inactive);
    SetFocus(folders);
    Pump(20);
    EXPECT_EQ(RowColour(folders, shown), active);
    EXPECT_EQ(RowColour(files, 0), inactive);
    SetFocus(files);
    Pump(20);
    EXPECT_EQ(RowColour(folders, shown), inactive);
    EXPECT_EQ(RowColour(files, 0), active);
}

// Handles messages until `done` holds, for at most `milliseconds`.
bool PumpUntil(const std::function<bool()>& done, DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > milliseconds) return false;
        Pump(10);
    }
    return true;
}

bool Lists(const FileList& list, const std::wstring& name)
{
    return std::find(list.names().begin(), list.names().end(), name) != list.names().end();
}

std::vector<std::wstring> Subfolders(HWND list)
{
    std::vector<std::wstring> names;
    const int shown = int(SendMessageW(list, LB_GETCURSEL, 0, 0));
    for (int row = shown + 1; row < int(SendMessageW(list, LB_GETCOUNT, 0, 0)); ++row) {
        std::wstring name(std::size_t(SendMessageW(list, LB_GETTEXTLEN, WPARAM(row), 0)), L'\0');
        SendMessageW(list, LB_GETTEXT, WPARAM(row), reinterpret_cast<LPARAM>(name.data()));
        names.push_back(name);
    }
    return names;
}

// Made, renamed and removed while the window is up: each shows within a
// second, the selection stays on its file while it is there, and
// selectedFile never moves.
TEST_F(MainWindowTest, ListsFollowTheFolder)
{
    ASSERT_TRUE(folder_.File(L"gear.mdl"));
    ASSERT_TRUE(folder_.File(L"wing.mdl"));
    ASSERT_NO_FATAL_FAILURE(Open());
    FileList& files = *window_->File1;
    SendMessageW(files.hwnd(), LB_SETCURSEL, 1, 0);
    files.Notify(LBN_SELCHANGE);
    const std::string chosen = window_->selectedFile();
    ASSERT_EQ(files.fileName(), L"wing.mdl");

    ASSERT_TRUE(folder_.File(L"a new.mdl"));
    EXPECT_TRUE(PumpUntil([&] { return Lists(files, L"a new.mdl"); }, 1000));
    EXPECT_EQ(files.fileName(), L"wing.mdl");
    const std::wstring at = folder_.path() + L"\\";
    ASSERT_TRUE(MoveFileW((at + L"wing.mdl").c_str(), (at + L"renamed.mdl").c_str()));
    EXPECT_TRUE(PumpUntil([&] { return Lists(files, L"renamed.mdl") && !Lists(files, L"wing.mdl"); }, 1000));
    EXPECT_EQ(files.fileName(), L"");
    ASSERT_TRUE(DeleteFileW((at + L"a new.mdl").c_str()));
    EXPECT_TRUE(PumpUntil([&] { return !Lists(files, L"a new.mdl"); }, 1000));
    EXPECT_EQ(files.names(), (std::vector<std::wstring>{L"gear.mdl", L"renamed.mdl"}));
    EXPECT_EQ(window_->selectedFile(), chosen);

    folder_.Folder(L"made");
    EXPECT_TRUE(PumpUntil([&] { return Subfolders(window_->Dir1->hwnd()) == std::vector<std::wstring>{L"made"}; }, 1000));
    ASSERT_TRUE(RemoveDirectoryW((at + L"made").c_str()));
    EXPECT_TRUE(PumpUntil([&] { return Subfolders(window_->Dir1->hwnd()).empty(); }, 1000));
}

// The system's files, but a folder listing leaves out one name until the
// test lets it show: a change no watch of the folder hears of.
class HidingFileSystem final : public testing::ForwardingFileSystem {
public:
    std::string hidden;
    std::vector<FolderEntry> ListFolder(const std::string& path) override
    {
        std::vector<FolderEntry> entries = ForwardingFileSystem::ListFolder(path);
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const FolderEntry& e) { return e.name == hidden; }),
                      entries.end());
        return entries;
    }
};

TEST_F(MainWindowTest, F5ReadsTheFolderAgain)
{
    ASSERT_TRUE(folder_.File(L"late.mdl"));
    HidingFileSystem system;
    system.hidden = "late.mdl";
    BlevoxWindow window(system);
    window.Show();
    Pump(100);
    EXPECT_FALSE(Lists(*window.File1, L"late.mdl"));
    system.hidden.clear();
    Pump(300);
    EXPECT_FALSE(Lists(*window.File1, L"late.mdl"));  // nothing changed on disk
    // What the message loop makes of F5, in whichever control it is pressed.
    SendMessageW(window.hwnd(), WM_COMMAND, MAKEWPARAM(kRefreshCommand, 1), 0);
    EXPECT_TRUE(Lists(*window.File1, L"late.mdl"));
    EXPECT_TRUE(window.selectedFile().empty());
}

}  // namespace
}  // namespace blevox
