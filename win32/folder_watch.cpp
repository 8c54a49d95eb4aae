#include "folder_watch.hpp"

namespace blevox {

FolderWatch::FolderWatch(HWND window, UINT message)
    : window_(window), message_(message), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

FolderWatch::~FolderWatch()
{
    Stop();
    if (stop_) CloseHandle(stop_);
}

void FolderWatch::Stop()
{
    if (!waiter_.joinable()) return;
    SetEvent(stop_);
    waiter_.join();
    ResetEvent(stop_);
}

void FolderWatch::Watch(const std::wstring& folder)
{
    Stop();
    if (!stop_) return;
    HANDLE change = FindFirstChangeNotificationW(folder.c_str(), FALSE,
                                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                                     FILE_NOTIFY_CHANGE_ATTRIBUTES);
    if (change == INVALID_HANDLE_VALUE) return;
    posted_ = false;
    waiter_ = std::thread([this, change] {
        const HANDLE handles[] = {stop_, change};
        while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            if (!posted_.exchange(true)) PostMessageW(window_, message_, 0, 0);
            if (!FindNextChangeNotification(change)) break;
        }
        FindCloseChangeNotification(change);
    });
}

}  // namespace blevox
