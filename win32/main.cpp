#include "blevox_window.hpp"

#include <commctrl.h>
#include <objbase.h>
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // A drive without a medium answers with an error, not a system prompt.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // For the controls' names that screen readers read.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    blevox::BlevoxWindow window(blevox::SystemFileSystem());
    window.Show();
    return blevox::RunMessageLoop(window.runner.filter());
}
