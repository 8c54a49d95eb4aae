#include "blevox_window.hpp"

#include "wrapped_label.hpp"
#include "paths.hpp"
#include "pixels.hpp"
#include "utf16.hpp"
#include "window_layouts.hpp"

#include <commctrl.h>

namespace blevox {
namespace {

enum ControlId { kDrive1 = 101, kDir1, kFile1, kCommand1, kLabel1 };

constexpr UINT kFolderChanged = WM_APP + 1;  // from the folder's watch
constexpr UINT_PTR kRefreshTimer = 1;

// A title bar with the caption and no buttons, and a thin fixed frame.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

void Place(HWND control, const ControlLayout& layout, UINT dpi)
{
    const PixelBox box = PixelsOf(layout, dpi);
    blevox::Place(control, box.x, box.y, box.width, box.height);
}

std::wstring CurrentFolder()
{
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(n, L'\0');
    if (n) folder.resize(GetCurrentDirectoryW(n, folder.data()));
    return folder;
}

// Where a drive's lists open: the folder the system keeps as the drive's
// current one (for the drive the program started on, the start folder),
// else its root.
std::wstring StartFolderOn(const Drive& drive)
{
    if (drive.root.size() != 3) return drive.root;
    const std::wstring letter = drive.root.substr(0, 2);
    wchar_t buffer[MAX_PATH];
    DWORD n = GetFullPathNameW(letter.c_str(), MAX_PATH, buffer, nullptr);
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : drive.root;
}

}  // namespace

BlevoxWindow::BlevoxWindow(FileSystem& system) : command(notices, system)
{
    const MainWindowLayout layout = MainLayout();
    RECT area = WorkAreaNear(nullptr);
    Create(L"BLEVOX", kStyle, kExStyle, Widen(layout.caption), nullptr,
           {(area.left + area.right) / 2, (area.top + area.bottom) / 2});
    notices.SetOwner(hwnd());
    command.SetRunner(&runner);
    watch_ = std::make_unique<FolderWatch>(hwnd(), kFolderChanged);

    // Made in tab order: Dir1, File1, Command1, Drive1.
    Label1 = MakeControl(hwnd(), WC_STATICW, Widen(layout.label.text), SS_LEFT | SS_NOPREFIX, kLabel1);
    Dir1 = std::make_unique<FolderList>(hwnd(), kDir1, system);
    File1 = std::make_unique<FileList>(hwnd(), kFile1, system);
    Command1 = MakeControl(hwnd(), WC_BUTTONW, Widen(layout.exit.text), BS_PUSHBUTTON | WS_TABSTOP, kCommand1);
    Drive1 = std::make_unique<DriveBox>(hwnd(), kDrive1);
    SetAccessibleName(Drive1->hwnd(), layout.drives.accessibleName);
    SetAccessibleName(Dir1->hwnd(), layout.folders.accessibleName);
    SetAccessibleName(File1->hwnd(), layout.files.accessibleName);
    SetAccessibleName(Command1, layout.exit.accessibleName);
    Layout(dpi());
    CentreOnWorkArea(hwnd());

    Drive1->changed = [this] { Drive1_Change(); };
    Dir1->changed = [this] { Dir1_Change(); };
    Dir1->failed = [this](const FileError& error) { ShowProblem(UnreadableFolderText(error.path(), error.reason())); };
    File1->clicked = [this] { File1_Click(); };
    File1->doubleClicked = [this] { File1_DblClick(); };
    File1->keyPressed = [this](int keyAscii) { File1_KeyPress(keyAscii); };

    // Start where the process was started, nothing selected.
    const std::wstring start = CurrentFolder();
    Drive1->ShowDriveOf(start);
    try {
        Dir1->SetPath(start);
    } catch (const FileError& error) {
        try {
            Dir1->SetPath(Widen(RootOf(Narrow(start))));
        } catch (const FileError&) {
            ShowProblem(UnreadableFolderText(error.path(), error.reason()));
        }
    }
    lastFocus_ = Dir1->hwnd();
}

void BlevoxWindow::Show()
{
    ShowWindow(hwnd(), SW_SHOW);
    SetForegroundWindow(hwnd());
    SetFocus(Dir1->hwnd());
    UpdateWindow(hwnd());
}

void BlevoxWindow::Layout(UINT dpi)
{
    const MainWindowLayout layout = MainLayout();
    // The old fonts go only once no control uses them any more.
    FontHandle exitFont = MakeFont(kWindowFont, layout.exit.points, dpi);
    FontHandle labelFont = MakeFont(kWindowFont, layout.label.points, dpi);
    FontHandle listFont = MessageFont(dpi);
    SendMessageW(Command1, WM_SETFONT, reinterpret_cast<WPARAM>(exitFont.get()), FALSE);
    SendMessageW(Label1, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont.get()), FALSE);
    for (HWND list : {Drive1->hwnd(), Dir1->hwnd(), File1->hwnd()})
        SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(listFont.get()), FALSE);
    exitFont_ = std::move(exitFont);
    labelFont_ = std::move(labelFont);
    listFont_ = std::move(listFont);

    // A drop-down box is as tall as its open list; the closed box is made
    // as tall as the layout says below.
    const PixelBox drives = PixelsOf(layout.drives, dpi);
    blevox::Place(Drive1->hwnd(), drives.x, drives.y, drives.width, drives.height * 10);
    Drive1->SetHeight(drives.height);
    Place(Dir1->hwnd(), layout.folders, dpi);
    Dir1->SetItemHeight(dpi);
    Place(File1->hwnd(), layout.files, dpi);
    File1->SetItemHeight();
    Place(Command1, layout.exit, dpi);
    Place(Label1, layout.label, dpi);
    SetWrappedText(Label1, Widen(layout.label.text));
    SetClientSize(TwipsToPixels(layout.width, dpi), TwipsToPixels(layout.height, dpi));
    InvalidateRect(hwnd(), nullptr, TRUE);
}

LRESULT BlevoxWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (TrackFocus(message, wParam)) return 0;
    switch (message) {
    case WM_COMMAND: {
        const int code = HIWORD(wParam);
        switch (LOWORD(wParam)) {
        case kDrive1: Drive1->Notify(code); break;
        case kDir1: Dir1->Notify(code); break;
        case kFile1: File1->Notify(code); break;
        case kCommand1:
            if (code == BN_CLICKED) Command1_Click();
            break;
        case kRefreshCommand: Refresh(); break;
        case IDOK:
            // Enter on a control that does not take it: only the EXIT button
            // acts, as if clicked. There is no default button.
            if (GetFocus() == Command1) Command1_Click();
            break;
        }
        return 0;
    }
    case kFolderChanged:
        watch_->Taken();
        if (!refreshDue_) refreshDue_ = SetTimer(hwnd(), kRefreshTimer, UINT(pace_.DelayMs()), nullptr) != 0;
        return 0;
    case WM_TIMER:
        if (wParam != kRefreshTimer) break;
        Refresh();
        return 0;
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item->CtlID == kDir1) {
            Dir1->Draw(*item);
            return TRUE;
        }
        if (item->CtlID == kFile1) {
            File1->Draw(*item);
            return TRUE;
        }
        break;
    }
    case WM_DPICHANGED: {
        Layout(HIWORD(wParam));
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(hwnd(), nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_CLOSE:
        // Closing through the system (Alt+F4, the task bar) ends the program
        // as EXIT does, notices and all; during a conversion, once the file
        // is saved and closed.
        if (runner.running()) closeWhenDone_ = true;
        else Command1_Click();
        return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return Window::HandleMessage(message, wParam, lParam);
}

void BlevoxWindow::Drive1_Change()
{
    const std::wstring previous = Dir1->path();
    const Drive* drive = Drive1->drive();
    if (!drive) return;
    try {
        Dir1->SetPath(StartFolderOn(*drive));
    } catch (const FileError& error) {
        // A drive with no medium: say so, and the lists stay where they were.
        ShowProblem(UnreadableDriveText(Narrow(drive->root), error.reason()));
        Drive1->ShowDriveOf(previous);
    }
}

void BlevoxWindow::Dir1_Change()
{
    File1->SetPath(Dir1->path());
    watch_->Watch(Dir1->path());
}

void BlevoxWindow::Refresh()
{
    KillTimer(hwnd(), kRefreshTimer);
    refreshDue_ = false;
    // The conversion keeps the windows painting, timers and all; what they
    // show must not move under the user until the outcome is up.
    if (converting_ || runner.running()) {
        putOff_ = true;
        return;
    }
    const DWORD start = GetTickCount();
    Dir1->Refresh();
    File1->Refresh();
    pace_.Took(int(GetTickCount() - start));
}

void BlevoxWindow::RefreshIfPutOff()
{
    if (!putOff_) return;
    putOff_ = false;
    Refresh();
}

void BlevoxWindow::File1_Click()
{
    const std::wstring name = File1->fileName();
    if (name.empty()) return;
    command.selectedFile = JoinPath(Narrow(File1->path()), Narrow(name));
}

// A double-click before anything was ever selected gets the same prompt as
// Enter does.
void BlevoxWindow::File1_DblClick()
{
    converting_ = true;
    command.ConvertRequested();
    converting_ = false;
    CloseIfAsked();
    RefreshIfPutOff();
}

void BlevoxWindow::File1_KeyPress(int keyAscii)
{
    converting_ = true;
    const bool asked = command.File1_KeyPress(keyAscii);
    converting_ = false;
    if (asked) {
        CloseIfAsked();
        RefreshIfPutOff();
    }
}

void BlevoxWindow::CloseIfAsked()
{
    if (closeWhenDone_) Command1_Click();
}

void BlevoxWindow::Command1_Click() { DestroyWindow(hwnd()); }

void BlevoxWindow::ShowProblem(const std::string& message) { notices.ShowFailure(message); }

}  // namespace blevox
