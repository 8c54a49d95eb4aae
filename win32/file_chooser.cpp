#include "file_chooser.hpp"

#include "model_files.hpp"
#include "paths.hpp"
#include "reading_order.hpp"
#include "utf16.hpp"
#include "window.hpp"
#include "pixels.hpp"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>
#include <winnetwk.h>

#include <algorithm>

namespace blevox {
namespace {

// Compares without regard to case and independent of the user's language, as suits paths.
bool SameName(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// An absolute path without a trailing separator, unless it is a root.
std::wstring Absolute(const std::wstring& path)
{
    // The first call returns the size with the terminating null, the second the length without it.
    // For C:\a that is 5 and then 4, so the resize cuts off the spare character.
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    if (n) full.resize(GetFullPathNameW(path.c_str(), n, full.data(), nullptr));
    if (full.empty()) full = path;
    const std::size_t root = Widen(RootOf(Narrow(full))).size();
    while (full.size() > root && full.size() > 1 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return full;
}

// The shell's small folder icon, open or closed, as for any folder.
HICON FolderIcon(bool open)
{
    SHFILEINFOW info{};
    // With SHGFI_USEFILEATTRIBUTES the shell goes by the attribute passed in, so nothing called
    // "folder" has to exist. The caller owns the icon and must destroy it.
    UINT flags = SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES | (open ? SHGFI_OPENICON : 0);
    if (!SHGetFileInfoW(L"folder", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info, flags)) return nullptr;
    return info.hIcon;
}

// Measures texts as a control draws them, in its own font.
class TextMeter {
public:
    explicit TextMeter(HWND control) : control_(control), dc_(GetDC(control))
    {
        // A control that was given no font answers null; the device context then keeps its default
        // font and there is nothing to restore.
        if (auto font = reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)))
            old_ = SelectObject(dc_, font);
    }
    ~TextMeter()
    {
        // The old font goes back in before the context is released, so the control's font is not
        // left selected there.
        if (old_) SelectObject(dc_, old_);
        ReleaseDC(control_, dc_);
    }
    // A copy would release the same device context a second time.
    TextMeter(const TextMeter&) = delete;
    TextMeter& operator=(const TextMeter&) = delete;

    int Width(const std::wstring& text) const
    {
        SIZE size{};
        GetTextExtentPoint32W(dc_, text.c_str(), int(text.size()), &size);
        return size.cx;
    }

private:
    HWND control_;
    HDC dc_;
    HGDIOBJ old_ = nullptr;
};

// Room after the end of the widest name, so that scrolled to its end the
// list shows where the name stops.
int EndMargin(HWND list) { return TwipsToPixels(90, GetDpiForWindow(list)); }

// Lets a list scroll sideways over `width` pixels, and shows its left end.
void SetScrollWidth(HWND list, int width)
{
    SendMessageW(list, LB_SETHORIZONTALEXTENT, WPARAM(width), 0);
    SendMessageW(list, WM_HSCROLL, MAKEWPARAM(SB_LEFT, 0), 0);
}

// The selection in the active colours only in the list that has the
// keyboard focus, and in the colours of a selection kept in view elsewhere,
// so the focus shows at a glance.
struct RowColours {
    int background, text;
};

RowColours ColoursOf(const DRAWITEMSTRUCT& item)
{
    if (!(item.itemState & ODS_SELECTED)) return {COLOR_WINDOW, COLOR_WINDOWTEXT};
    if (GetFocus() == item.hwndItem) return {COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT};
    return {COLOR_BTNFACE, COLOR_BTNTEXT};
}

// The focus moved to or from the list: its selection changes colour.
LRESULT Refocused(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
    InvalidateRect(hwnd, nullptr, FALSE);
    return result;
}

// A row as tall as the list's font, as a plain list has it.
int TextRowHeight(HWND list)
{
    HDC dc = GetDC(list);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    return metrics.tmHeight;
}

// IsDialogMessageW asks this before it treats a key as navigation, and passes the key message in
// lParam, which can also be null. Claiming only Enter lets it reach the list, while Tab keeps
// moving between controls.
LRESULT WantsEnter(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT code = DefSubclassProc(hwnd, message, wParam, lParam);
    auto* pending = reinterpret_cast<const MSG*>(lParam);
    if (pending && pending->message == WM_KEYDOWN && pending->wParam == VK_RETURN) code |= DLGC_WANTMESSAGE;
    return code;
}

}  // namespace

// ---- what the lists hold

std::wstring DriveText(wchar_t letter, const std::wstring& label)
{
    // Letter C with label Data gives "C: [Data]"; without a label it is just "C:".
    std::wstring text{letter, L':'};
    if (!label.empty()) text += L" [" + label + L"]";
    return text;
}

// Bit 0 stands for A, so a mask of 12, with bits 2 and 3 set, gives C and D.
std::vector<wchar_t> DriveLetters(DWORD mask)
{
    std::vector<wchar_t> letters;
    for (int i = 0; i < 26; ++i)
        if (mask & (DWORD(1) << i)) letters.push_back(wchar_t(L'A' + i));
    return letters;
}

std::vector<Drive> SystemDrives()
{
    std::vector<Drive> drives;
    for (wchar_t letter : DriveLetters(GetLogicalDrives())) {
        const std::wstring root{letter, L':', L'\\'};
        const UINT type = GetDriveTypeW(root.c_str());
        if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) continue;
        wchar_t label[MAX_PATH + 1] = L"";
        // Only fixed and RAM disks are asked for their volume name. Removable and optical drives
        // show the bare letter, so filling the list does not have to wait for a medium.
        if (type == DRIVE_FIXED || type == DRIVE_RAMDISK) {
            if (!GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
                label[0] = L'\0';
        } else if (type == DRIVE_REMOTE) {
            // The network call takes the drive as letter and colon, without the backslash that
            // root carries. The share's name then serves as the label.
            const wchar_t local[] = {letter, L':', L'\0'};
            DWORD size = MAX_PATH + 1;
            if (WNetGetConnectionW(local, label, &size) != NO_ERROR) label[0] = L'\0';
        }
        drives.push_back({root, DriveText(letter, label)});
    }
    return drives;
}

std::vector<std::wstring> ModelFileNames(FileSystem& system, const std::wstring& folder)
{
    std::vector<std::wstring> names;
    try {
        for (const std::string& name : ModelFilesIn(system, Narrow(folder))) names.push_back(Widen(name));
    } catch (const FileError&) {
        // A folder that cannot be listed shows no files; the folder list
        // has already said why it could not be opened.
    }
    std::sort(names.begin(), names.end(), ReadsBefore);
    return names;
}

// ---- Drive1

DriveBox::DriveBox(HWND parent, int id)
    : hwnd_(MakeControl(parent, WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, id))
{
}

// Null when no drive is shown. The pointer leads into drives_, so it holds only until the next
// Fill replaces that vector.
const Drive* DriveBox::drive() const
{
    return shown_ >= 0 && std::size_t(shown_) < drives_.size() ? &drives_[std::size_t(shown_)] : nullptr;
}

// A root that is not among the system's drives, such as a network share, gets an entry of its own
// with the root as its text. An empty root that matches nothing leaves shown_ at -1, which clears
// the selection. Setting the selection by message sends no CBN_SELCHANGE, so filling does not call
// changed.
void DriveBox::Fill(const std::wstring& shownRoot)
{
    drives_ = SystemDrives();
    auto found = std::find_if(drives_.begin(), drives_.end(), [&](const Drive& d) { return SameName(d.root, shownRoot); });
    if (found == drives_.end() && !shownRoot.empty()) {
        drives_.push_back({shownRoot, shownRoot});
        // push_back may move the vector's storage, so the iterator is taken afresh.
        found = drives_.end() - 1;
    }
    SendMessageW(hwnd_, CB_RESETCONTENT, 0, 0);
    for (const Drive& d : drives_) SendMessageW(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(d.text.c_str()));
    shown_ = found == drives_.end() ? -1 : int(found - drives_.begin());
    SendMessageW(hwnd_, CB_SETCURSEL, WPARAM(shown_), 0);
}

void DriveBox::ShowDriveOf(const std::wstring& path) { Fill(Widen(RootOf(Narrow(path)))); }

void DriveBox::Refill()
{
    const Drive* shown = drive();
    // The conditional expression makes a copy of the root, which Fill needs because it replaces
    // the entry shown points to.
    Fill(shown ? shown->root : std::wstring());
}

void DriveBox::Notify(int code)
{
    // Comparing with shown_ keeps a choice reported by both CBN_SELCHANGE and CBN_CLOSEUP, or the
    // same drive picked again, from calling changed twice. The index is stored first so that
    // drive() already gives the new drive inside the callback.
    auto picked = [this] {
        int index = int(SendMessageW(hwnd_, CB_GETCURSEL, 0, 0));
        if (index < 0 || index == shown_) return;
        shown_ = index;
        if (changed) changed();
    };
    switch (code) {
    case CBN_DROPDOWN: Refill(); break;  // a drive plugged in since shows up
    case CBN_SELCHANGE:
        // While the list is open the user is still choosing.
        if (!SendMessageW(hwnd_, CB_GETDROPPEDSTATE, 0, 0)) picked();
        break;
    case CBN_CLOSEUP: picked(); break;
    }
}

// Item -1 is the closed box's own field. The frame around it keeps its thickness, so only the
// field grows or shrinks: with a field of 16 in a box of 22, a wanted height of 25 gives 16 + 25 -
// 22 = 19.
void DriveBox::SetHeight(int height)
{
    RECT shown;
    GetWindowRect(hwnd_, &shown);
    LRESULT field = SendMessageW(hwnd_, CB_GETITEMHEIGHT, WPARAM(-1), 0);
    LRESULT wanted = field + height - (shown.bottom - shown.top);
    if (wanted > 0 && wanted != field) SendMessageW(hwnd_, CB_SETITEMHEIGHT, WPARAM(-1), wanted);
}

// ---- Dir1

FolderList::FolderList(HWND parent, int id, FileSystem& system)
    : hwnd_(MakeControl(parent, WC_LISTBOXW, L"",
                        LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL |
                            WS_HSCROLL | WS_TABSTOP,
                        id, WS_EX_CLIENTEDGE)),
      system_(system),
      open_(FolderIcon(true)),
      closed_(FolderIcon(false))
{
    // The procedure finds this object by the address stored here, so the object must not move
    // while the control exists.
    SetWindowSubclass(hwnd_, &FolderList::ListProcedure, 0, reinterpret_cast<DWORD_PTR>(this));
}

FolderList::~FolderList()
{
    if (open_) DestroyIcon(open_);
    if (closed_) DestroyIcon(closed_);
}

void FolderList::SetPath(const std::wstring& path)
{
    const std::wstring full = Absolute(path);
    rows_ = FolderRowsOf(system_, Narrow(full), InReadingOrder);
    SendMessageW(hwnd_, WM_SETREDRAW, FALSE, 0);
    SendMessageW(hwnd_, LB_RESETCONTENT, 0, 0);
    int current = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        SendMessageW(hwnd_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(rows_[i].name).c_str()));
        if (rows_[i].open) current = int(i);
    }
    SendMessageW(hwnd_, LB_SETCURSEL, WPARAM(current), 0);
    FitWidth();
    SendMessageW(hwnd_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hwnd_, nullptr, TRUE);

    const bool moved = !SameName(full, path_);
    path_ = full;
    if (moved && changed) changed();
}

void FolderList::Refresh()
{
    // Nothing is redrawn when the folder's own files changed and its
    // folders did not.
    try {
        const std::vector<FolderRow> rows = FolderRowsOf(system_, Narrow(path_), InReadingOrder);
        if (std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                       [](const FolderRow& a, const FolderRow& b) { return a.path == b.path; }))
            return;
    } catch (const FileError&) {
        return;
    }
    const LRESULT top = SendMessageW(hwnd_, LB_GETTOPINDEX, 0, 0);
    try {
        SetPath(path_);
    } catch (const FileError&) {
        return;
    }
    SendMessageW(hwnd_, LB_SETTOPINDEX, WPARAM(top), 0);
}

// The row may be -1, which is what the list answers when nothing is selected. Errors end here and
// go to the failed callback, because the callers are message handlers.
void FolderList::Open(int row)
{
    if (row < 0 || std::size_t(row) >= rows_.size()) return;
    try {
        SetPath(Widen(rows_[std::size_t(row)].path));
    } catch (const FileError& error) {
        if (failed) failed(error);
    }
}

void FolderList::Notify(int code)
{
    if (code == LBN_DBLCLK) Open(int(SendMessageW(hwnd_, LB_GETCURSEL, 0, 0)));
}

void FolderList::SetItemHeight(UINT dpi)
{
    int height = std::max<int>(TextRowHeight(hwnd_), GetSystemMetricsForDpi(SM_CYSMICON, dpi)) + TwipsToPixels(30, dpi);
    SendMessageW(hwnd_, LB_SETITEMHEIGHT, 0, height);
}

// Both the drawing and the scroll width use this, so the two agree. At 96 DPI, with a 16 pixel
// icon, a row at depth 2 starts its text at 2 + 24 + 16 + 4 = 46 pixels.
int FolderList::TextLeft(const FolderRow& row) const
{
    const UINT dpi = GetDpiForWindow(hwnd_);
    return TwipsToPixels(30, dpi) + row.depth * TwipsToPixels(180, dpi) + GetSystemMetricsForDpi(SM_CXSMICON, dpi) +
           TwipsToPixels(60, dpi);
}

void FolderList::FitWidth()
{
    const TextMeter meter(hwnd_);
    int width = 0;
    for (const FolderRow& row : rows_) width = std::max(width, TextLeft(row) + meter.Width(Widen(row.name)));
    SetScrollWidth(hwnd_, width + EndMargin(hwnd_));
}

void FolderList::Draw(const DRAWITEMSTRUCT& item)
{
    const RowColours colours = ColoursOf(item);
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(colours.background));
    if (item.itemID < rows_.size()) {
        const FolderRow& row = rows_[item.itemID];
        const UINT dpi = GetDpiForWindow(hwnd_);
        const int icon = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
        // The row is as wide as the list scrolls, and starts left of the
        // list's edge as far as it is scrolled.
        RECT text = item.rcItem;
        text.left += TextLeft(row);
        if (HICON glyph = row.open ? open_ : closed_)
            DrawIconEx(item.hDC, text.left - TwipsToPixels(60, dpi) - icon, text.top + (text.bottom - text.top - icon) / 2,
                       glyph, icon, icon, 0, nullptr, DI_NORMAL);
        SetBkMode(item.hDC, TRANSPARENT);
        SetTextColor(item.hDC, GetSysColor(colours.text));
        const std::wstring name = Widen(row.name);
        DrawTextW(item.hDC, name.c_str(), int(name.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    if (item.itemState & ODS_FOCUS) DrawFocusRect(item.hDC, &item.rcItem);
}

LRESULT CALLBACK FolderList::ListProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                          DWORD_PTR data)
{
    auto* self = reinterpret_cast<FolderList*>(data);
    switch (message) {
    case WM_GETDLGCODE: return WantsEnter(hwnd, message, wParam, lParam);
    case WM_KEYDOWN:
        if (wParam == VK_RETURN) {
            self->Open(int(SendMessageW(hwnd, LB_GETCURSEL, 0, 0)));
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == L'\r') return 0;
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: return Refocused(hwnd, message, wParam, lParam);
    case WM_SETFONT: {
        LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
        self->FitWidth();
        return result;
    }
    case WM_NCDESTROY: RemoveWindowSubclass(hwnd, &FolderList::ListProcedure, 0); break;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// ---- File1

FileList::FileList(HWND parent, int id, FileSystem& system)
    : hwnd_(MakeControl(parent, WC_LISTBOXW, L"",
                        LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL |
                            WS_HSCROLL | WS_TABSTOP,
                        id,
                        WS_EX_CLIENTEDGE)),
      system_(system)
{
    SetWindowSubclass(hwnd_, &FileList::ListProcedure, 0, reinterpret_cast<DWORD_PTR>(this));
}

FileList::~FileList() = default;

void FileList::SetPath(const std::wstring& path)
{
    path_ = path;
    Fill();
}

void FileList::Refresh()
{
    if (ModelFileNames(system_, path_) == names_) return;  // the same list: left as it is
    const std::wstring selected = fileName();
    const LRESULT top = SendMessageW(hwnd_, LB_GETTOPINDEX, 0, 0);
    Fill();
    const auto at = selected.empty() ? names_.end() : std::find(names_.begin(), names_.end(), selected);
    // Selected without a notification: no click, so selectedFile stays.
    if (at != names_.end()) SendMessageW(hwnd_, LB_SETCURSEL, WPARAM(at - names_.begin()), 0);
    SendMessageW(hwnd_, LB_SETTOPINDEX, WPARAM(top), 0);
}

void FileList::Fill()
{
    names_ = ModelFileNames(system_, path_);
    std::size_t bytes = 0;
    for (const std::wstring& name : names_) bytes += (name.size() + 1) * sizeof(wchar_t);
    SendMessageW(hwnd_, WM_SETREDRAW, FALSE, 0);
    SendMessageW(hwnd_, LB_RESETCONTENT, 0, 0);
    SendMessageW(hwnd_, LB_INITSTORAGE, names_.size(), LPARAM(bytes));
    for (const std::wstring& name : names_)
        SendMessageW(hwnd_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    FitWidth();
    SendMessageW(hwnd_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void FileList::FitWidth()
{
    const TextMeter meter(hwnd_);
    int width = 0;
    for (const std::wstring& name : names_) width = std::max(width, meter.Width(name));
    // The list draws each entry a pixel or two in from its left edge.
    SetScrollWidth(hwnd_, TwipsToPixels(30, GetDpiForWindow(hwnd_)) + width + EndMargin(hwnd_));
}

void FileList::SetItemHeight() { SendMessageW(hwnd_, LB_SETITEMHEIGHT, 0, TextRowHeight(hwnd_)); }

// Drawn as the plain list draws its entries, but for the selection's colours.
void FileList::Draw(const DRAWITEMSTRUCT& item)
{
    const RowColours colours = ColoursOf(item);
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(colours.background));
    if (item.itemID < names_.size()) {
        RECT text = item.rcItem;
        text.left += TwipsToPixels(30, GetDpiForWindow(hwnd_));
        SetBkMode(item.hDC, TRANSPARENT);
        SetTextColor(item.hDC, GetSysColor(colours.text));
        const std::wstring& name = names_[item.itemID];
        DrawTextW(item.hDC, name.c_str(), int(name.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    if (item.itemState & ODS_FOCUS) DrawFocusRect(item.hDC, &item.rcItem);
}

// The list is created without LBS_SORT, so its positions match those in names_. No selection gives
// a negative index and so an empty name.
std::wstring FileList::fileName() const
{
    LRESULT index = SendMessageW(hwnd_, LB_GETCURSEL, 0, 0);
    return index >= 0 && std::size_t(index) < names_.size() ? names_[std::size_t(index)] : std::wstring();
}

void FileList::Notify(int code)
{
    if (code == LBN_SELCHANGE && clicked) clicked();
    if (code == LBN_DBLCLK && doubleClicked) {
        // Only a double-click on an entry counts, not one below the last.
        DWORD at = GetMessagePos();
        // The message position is in screen coordinates, and the signed macros keep it right on a
        // monitor left of or above the main one.
        POINT point{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
        ScreenToClient(hwnd_, &point);
        LRESULT hit = SendMessageW(hwnd_, LB_ITEMFROMPOINT, 0, MAKELPARAM(point.x, point.y));
        if (HIWORD(hit) == 0) doubleClicked();
    }
}

LRESULT CALLBACK FileList::ListProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                        DWORD_PTR data)
{
    auto* self = reinterpret_cast<FileList*>(data);
    switch (message) {
    case WM_GETDLGCODE: return WantsEnter(hwnd, message, wParam, lParam);
    case WM_KEYDOWN:
        // With nothing selected yet, the first arrow press selects the first
        // entry rather than the one after it.
        if ((wParam == VK_DOWN || wParam == VK_UP) && SendMessageW(hwnd, LB_GETCURSEL, 0, 0) == LB_ERR &&
            !self->names_.empty()) {
            SendMessageW(hwnd, LB_SETCURSEL, 0, 0);
            if (self->clicked) self->clicked();
            return 0;
        }
        break;
    case WM_CHAR:
        if (self->keyPressed) self->keyPressed(int(wParam));
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: return Refocused(hwnd, message, wParam, lParam);
    case WM_SETFONT: {
        LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
        self->FitWidth();
        return result;
    }
    case WM_NCDESTROY: RemoveWindowSubclass(hwnd, &FileList::ListProcedure, 0); break;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace blevox
