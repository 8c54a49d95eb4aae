// Shows the main window with one notice up, for the screenshots of the docs:
//   gallery [high|texpwt|nobmp|txtdun|failure|longpath]
// longpath names a file so deep in folders that its notice must scroll.
#include "blevox_window.hpp"
#include "convert_file.hpp"
#include "file_error.hpp"
#include "utf16.hpp"

#include <commctrl.h>
#include <objbase.h>
#include <windows.h>

#include <string>

namespace {

// Lets the main window appear and take the focus before a notice goes up
// over it, as it would have when the user acts.
void HandleMessagesFor(DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    MSG message;
    while (GetTickCount() - start < milliseconds) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    blevox::BlevoxWindow window(blevox::SystemFileSystem());
    window.Show();
    HandleMessagesFor(500);

    const std::string which = blevox::Narrow(commandLine);
    if (const auto notice = blevox::NoticeNamed(which)) window.notices.Show(*notice);
    if (which == blevox::kFailureNoticeName || which == "longpath") {
        blevox::ConversionOutcome outcome;
        outcome.path = "C:\\Users\\ann\\Documents\\models\\locked.mdl";
        if (which == "longpath") {
            outcome.path = "C:";
            for (int i = 0; i < 300; ++i) outcome.path += "\\folder" + std::to_string(i);
            outcome.path += "\\locked.mdl";
        }
        outcome.error = blevox::FileError(outcome.path, blevox::FileOperation::Open, blevox::SystemMessage(ERROR_ACCESS_DENIED));
        window.notices.ShowFailure(blevox::DescribeFailure(outcome));
    }
    return blevox::RunMessageLoop(window.runner.filter());
}
