#pragma once
// Tells a window when the entries of a folder change.

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace blevox {

// Watches one folder for names made, renamed or removed (of files and of
// folders) through the system's change notification, on a thread of its
// own, and posts `message` to the window. A burst of changes is one
// message until the window calls Taken(). Watch another folder by calling
// Watch again; a folder that cannot be watched is simply not watched.
class FolderWatch {
public:
    FolderWatch(HWND window, UINT message);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    void Watch(const std::wstring& folder);
    void Taken() { posted_ = false; }

private:
    void Stop();

    HWND window_;
    UINT message_;
    HANDLE stop_;
    std::thread waiter_;
    std::atomic<bool> posted_{false};
};

}  // namespace blevox
