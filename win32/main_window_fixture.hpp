#pragma once
// The real main window for a test, started in a scratch folder as if the
// program had been started there, at 96 dpi.

#include "blevox_window.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <memory>
#include <string>

namespace blevox {

// Handles the thread's messages for a while, as the program's loop would.
inline void Pump(DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    MSG message;
    do {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) continue;  // left by a main window destroyed earlier
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - start < milliseconds);
}

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }

    void SetUp() override
    {
        ASSERT_TRUE(folder_.made());
        wchar_t previous[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, previous);
        previous_ = previous;
        ASSERT_TRUE(SetCurrentDirectoryW(folder_.path().c_str()));
    }
    void TearDown() override
    {
        window_.reset();
        Pump(20);
        SetCurrentDirectoryW(previous_.c_str());
    }

    void Open()
    {
        window_ = std::make_unique<BlevoxWindow>(SystemFileSystem());
        window_->Show();
        Pump(100);
        // Every pixel figure in the tests is for this dpi.
        ASSERT_EQ(GetDpiForWindow(window_->hwnd()), 96u);
    }

    // A short name: the folder is an ancestor of everything the lists show.
    ScratchFolder folder_{L"bvx"};
    std::unique_ptr<BlevoxWindow> window_;

private:
    std::wstring previous_;
};

}  // namespace blevox
