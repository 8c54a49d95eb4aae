#pragma once
// The main window's three lists on Win32: the drives, the folders and the model files.

#include "file_error.hpp"
#include "file_system.hpp"
#include "folder_rows.hpp"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace blevox {

// ---- what the lists hold, decided without a screen

struct Drive {
    std::wstring root;  // "C:\", or "\\server\share\" for a folder reached without a letter
    std::wstring text;  // as the drive box shows it
};

// "C: [System]": the letter, and the volume's name or a network drive's
// share where there is one.
std::wstring DriveText(wchar_t letter, const std::wstring& label);
// The letters of a GetLogicalDrives mask, A first.
std::vector<wchar_t> DriveLetters(DWORD mask);
// The machine's drives that can hold files. Only fixed and network drives
// are asked for their names: asking a removable drive would wait for it.
std::vector<Drive> SystemDrives();

// The model files of a folder; none when it cannot be listed.
std::vector<std::wstring> ModelFileNames(FileSystem& system, const std::wstring& folder);

// ---- the controls

// Drive1: a drop-down list of drives. Picking one (closing the list on
// another entry, or an arrow key while closed) raises `changed`.
class DriveBox {
public:
    DriveBox(HWND parent, int id);
    HWND hwnd() const { return hwnd_; }

    const Drive* drive() const;  // the drive picked
    // Shows the drive that holds `path`, without a change.
    void ShowDriveOf(const std::wstring& path);
    void Refill();
    void Notify(int code);  // a CBN_ notification from the parent
    // Gives the closed box the height of the layout, whatever its font.
    void SetHeight(int height);

    std::function<void()> changed;

private:
    void Fill(const std::wstring& shownRoot);

    HWND hwnd_;
    std::vector<Drive> drives_;
    int shown_ = -1;
};

// Dir1: the folder, its ancestors above and its subfolders below, indented
// by depth. Enter or a double-click opens an entry. Both lists scroll
// sideways when an entry is wider than they are, so every name can be read
// whole; neither ever cuts a name short.
class FolderList {
public:
    FolderList(HWND parent, int id, FileSystem& system);
    ~FolderList();
    HWND hwnd() const { return hwnd_; }

    const std::wstring& path() const { return path_; }
    // Shows the folder; throws FileError, and nothing changes, when it
    // cannot be listed. Raises `changed` when the folder shown moved.
    void SetPath(const std::wstring& path);
    // Reads the folder shown again, scrolled where it was; one that can no
    // longer be read stays as shown.
    void Refresh();
    void Notify(int code);  // an LBN_ notification from the parent
    void Draw(const DRAWITEMSTRUCT& item);
    void SetItemHeight(UINT dpi);

    std::function<void()> changed;
    std::function<void(const FileError&)> failed;

private:
    void Open(int row);
    // Where a row's name starts, in pixels from the row's left edge.
    int TextLeft(const FolderRow& row) const;
    void FitWidth();  // the scrollable width, for the rows and the font
    static LRESULT CALLBACK ListProcedure(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

    HWND hwnd_;
    FileSystem& system_;
    std::wstring path_;
    std::vector<FolderRow> rows_;
    HICON open_ = nullptr, closed_ = nullptr;
};

// File1: the "*.mdl" files of a folder, single selection.
class FileList {
public:
    FileList(HWND parent, int id, FileSystem& system);
    ~FileList();
    HWND hwnd() const { return hwnd_; }

    const std::wstring& path() const { return path_; }
    // Fills the list with the folder's model files, nothing selected.
    void SetPath(const std::wstring& path);
    // Reads the folder again: the entry selected stays selected while it is
    // there, without a click, and the list stays scrolled where it was.
    void Refresh();
    const std::vector<std::wstring>& names() const { return names_; }
    std::wstring fileName() const;  // the selected entry, or empty
    void Notify(int code);
    void Draw(const DRAWITEMSTRUCT& item);
    void SetItemHeight();  // for the font it has

    std::function<void()> clicked;  // an entry was selected, by mouse or keyboard
    std::function<void()> doubleClicked;
    std::function<void(int keyAscii)> keyPressed;  // every character, with its code

private:
    void Fill();
    void FitWidth();
    static LRESULT CALLBACK ListProcedure(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

    HWND hwnd_;
    FileSystem& system_;
    std::wstring path_;
    std::vector<std::wstring> names_;
};

}  // namespace blevox
