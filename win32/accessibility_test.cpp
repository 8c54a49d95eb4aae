// What assistive technology is told about the real windows: the roles,
// names and values of the system's accessible objects, the annotations the
// windows ask for, the alert of the wait notice, and where the keyboard is
// after a conversion.
#include "annotation_recorder.hpp"
#include "convert_file.hpp"
#include "file_error.hpp"
#include "main_window_fixture.hpp"
#include "utf16.hpp"
#include "window_layouts.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <oleacc.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace blevox {
namespace {

struct ComReleaser {
    void operator()(IUnknown* object) const { object->Release(); }
};
using AccessibleObject = std::unique_ptr<IAccessible, ComReleaser>;

AccessibleObject AccessibleOf(HWND window, LONG object)
{
    IAccessible* accessible = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, DWORD(object), IID_IAccessible,
                                          reinterpret_cast<void**>(&accessible))))
        return nullptr;
    return AccessibleObject(accessible);
}

VARIANT Self()
{
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    return self;
}

long RoleOf(HWND window, LONG object)
{
    AccessibleObject accessible = AccessibleOf(window, object);
    VARIANT role;
    VariantInit(&role);
    if (!accessible || FAILED(accessible->get_accRole(Self(), &role)) || role.vt != VT_I4) return -1;
    return role.lVal;
}

// What get_accName, get_accValue or get_accDescription answers; "(none)"
// for no answer.
std::string TextOf(HWND window, LONG object, HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*))
{
    AccessibleObject accessible = AccessibleOf(window, object);
    BSTR text = nullptr;
    if (!accessible || (accessible.get()->*get)(Self(), &text) != S_OK || !text) return "(none)";
    std::string narrow = Narrow(std::wstring(text, SysStringLen(text)));
    SysFreeString(text);
    return narrow;
}
std::string NameOf(HWND window, LONG object) { return TextOf(window, object, &IAccessible::get_accName); }
std::string ValueOf(HWND window, LONG object) { return TextOf(window, object, &IAccessible::get_accValue); }
std::string DescriptionOf(HWND window, LONG object)
{
    return TextOf(window, object, &IAccessible::get_accDescription);
}

std::string DriveBoxText(HWND box)
{
    wchar_t text[MAX_PATH] = L"";
    GetWindowTextW(box, text, MAX_PATH);
    return Narrow(text);
}

// Wine's accessible objects answer for client areas only, each a plain
// client area named by its window's text.
bool RunningUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST_F(MainWindowTest, TheMainWindowIsAnOrdinaryWindow)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    HWND main = window_->hwnd();
    // A program's window whose client area holds the controls, named by
    // its caption.
    EXPECT_EQ(RoleOf(main, OBJID_CLIENT), ROLE_SYSTEM_CLIENT);
    EXPECT_EQ(NameOf(main, OBJID_CLIENT), MainLayout().caption);
}

TEST_F(MainWindowTest, WhatOnlyWindowsOwnObjectsSay)
{
    if (RunningUnderWine())
        GTEST_SKIP() << "wine's window objects answer E_NOTIMPL, and its drop-down list is a plain client area "
                        "with no value";
    ASSERT_NO_FATAL_FAILURE(Open());
    window_->notices.Show(Notice::texpwt);
    HWND main = window_->hwnd(), drive = window_->Drive1->hwnd(), wait = window_->notices.Window(Notice::texpwt);
    EXPECT_EQ(RoleOf(main, OBJID_WINDOW), ROLE_SYSTEM_WINDOW);
    EXPECT_EQ(NameOf(main, OBJID_WINDOW), MainLayout().caption);
    EXPECT_EQ(RoleOf(wait, OBJID_WINDOW), ROLE_SYSTEM_WINDOW);
    EXPECT_EQ(RoleOf(drive, OBJID_CLIENT), ROLE_SYSTEM_COMBOBOX);
    ASSERT_NE(DriveBoxText(drive), "");
    EXPECT_EQ(ValueOf(drive, OBJID_CLIENT), DriveBoxText(drive));
}

// Whether this system's annotation service keeps what it is told, which
// wine's does not: it answers every call with E_NOTIMPL.
bool SystemKeepsAnnotations(HWND window)
{
    IAccPropServices* services = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                reinterpret_cast<void**>(&services))))
        return false;
    const HRESULT kept = services->SetHwndPropStr(window, DWORD(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_HELP, L"");
    services->ClearHwndProps(window, DWORD(OBJID_CLIENT), CHILDID_SELF, &PROPID_ACC_HELP, 1);
    services->Release();
    return SUCCEEDED(kept);
}

// What each window should be announced as: its role and name where the
// system's own object would say something else.
struct Announced {
    const char* what;
    long role;  // 0: the system's own
    std::string name, description;
};

FailureReport LockedFileReport()
{
    ConversionOutcome outcome;
    outcome.path = "C:\\models\\locked.mdl";
    outcome.error = FileError(outcome.path, FileOperation::Open, "Access denied");
    return DescribeFailure(outcome);
}

const std::string kLockedDescription =
    "The file could not be converted. C:\\models\\locked.mdl Could not open the file: Access denied. "
    "The file was not changed.";

std::vector<Announced> ExpectedAnnouncements()
{
    return {
        {"Drive1", 0, "Drive", ""},
        {"Dir1", 0, "Folders", ""},
        {"File1", 0, "MDL files", ""},
        {"Command1", 0, "Exit", ""},
        {"high", ROLE_SYSTEM_DIALOG, "PLEASE HIGHLIGHT A FILE.", "PLEASE HIGHLIGHT A FILE."},
        {"nobmp", ROLE_SYSTEM_DIALOG, "No .*AF files were found.", "No .*AF files were found."},
        {"txtdun", ROLE_SYSTEM_DIALOG, "Texture reference names have been changed to the following form:",
         "Texture reference names have been changed to the following form: "
         "filename.0AF is now filenam0.BMP filename.1AF is now filenam1.BMP etc."},
        {"texpwt", ROLE_SYSTEM_ALERT, "PLEASE WAIT", "PLEASE WAIT"},
        {"failure", ROLE_SYSTEM_DIALOG, "The file could not be converted.", kLockedDescription},
    };
}

// Brings every notice up once and gives the window of each entry above.
std::map<std::string, HWND> ShowEverything(BlevoxWindow& window)
{
    for (Notice notice : {Notice::high, Notice::nobmp, Notice::txtdun, Notice::texpwt})
        window.notices.Show(notice);
    window.notices.ShowFailure(LockedFileReport());
    return {{"Drive1", window.Drive1->hwnd()},
            {"Dir1", window.Dir1->hwnd()},
            {"File1", window.File1->hwnd()},
            {"Command1", window.Command1},
            {"high", window.notices.Window(Notice::high)},
            {"nobmp", window.notices.Window(Notice::nobmp)},
            {"txtdun", window.notices.Window(Notice::txtdun)},
            {"texpwt", window.notices.Window(Notice::texpwt)},
            {"failure", window.notices.FailureWindow()}};
}

TEST_F(MainWindowTest, WindowsAskForTheirRolesAndNames)
{
    AnnotationRecorder recorder;
    RecorderFactory factory(recorder);
    ASSERT_TRUE(factory.registered());
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::map<std::string, HWND> windows = ShowEverything(*window_);
    for (const Announced& a : ExpectedAnnouncements()) {
        SCOPED_TRACE(a.what);
        const AnnotationRecorder::Said said = recorder.said[windows.at(a.what)];
        EXPECT_EQ(said.role, a.role);
        EXPECT_EQ(said.name, a.name);
        EXPECT_EQ(said.description, a.description);
        EXPECT_EQ(said.elsewhere, 0);
    }
    // The main window is what the system makes of any program's window.
    EXPECT_EQ(recorder.said.count(window_->hwnd()), 0u);
}

TEST_F(MainWindowTest, TheSystemSaysWhatTheWindowsAskedFor)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    if (!SystemKeepsAnnotations(window_->hwnd()))
        GTEST_SKIP() << "this system's annotation service keeps nothing (wine's answers E_NOTIMPL)";
    const std::map<std::string, HWND> windows = ShowEverything(*window_);
    for (const Announced& a : ExpectedAnnouncements()) {
        SCOPED_TRACE(a.what);
        HWND window = windows.at(a.what);
        if (a.role) {
            EXPECT_EQ(RoleOf(window, OBJID_CLIENT), a.role);
        }
        EXPECT_EQ(NameOf(window, OBJID_CLIENT), a.name);
        if (!a.description.empty()) {
            EXPECT_EQ(DescriptionOf(window, OBJID_CLIENT), a.description);
        }
    }
}

// What a screen reader hears of: the events the system raises.
using Events = std::vector<std::pair<DWORD, HWND>>;
Events g_events;

void CALLBACK RecordEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD)
{
    if (object == OBJID_CLIENT && child == CHILDID_SELF) g_events.emplace_back(event, window);
}

TEST_F(MainWindowTest, TheWaitNoticeAlertsEachTimeItComesUp)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    g_events.clear();
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_SYSTEM_ALERT, EVENT_SYSTEM_ALERT, nullptr, &RecordEvent,
                                         GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);
    for (int shown = 1; shown <= 2; ++shown) {
        window_->notices.Show(Notice::texpwt);
        Pump(50);
        window_->notices.Hide(Notice::texpwt);
        const std::pair<DWORD, HWND> alert{EVENT_SYSTEM_ALERT, window_->notices.Window(Notice::texpwt)};
        EXPECT_EQ(g_events, Events(std::size_t(shown), alert));
    }
    window_->notices.Show(Notice::txtdun);
    Pump(50);
    EXPECT_EQ(g_events.size(), 2u) << "only the wait notice is an alert";
    UnhookWinEvent(hook);
}

// ---- the keyboard after a conversion

TEST_F(MainWindowTest, AfterEachConversionTheKeyboardIsOnTheNoticesOk)
{
    ASSERT_TRUE(folder_.File(L"a.mdl", "wing.0AF"));
    ASSERT_NO_FATAL_FAILURE(Open());
    HWND files = window_->File1->hwnd();
    SendMessageW(files, WM_KEYDOWN, VK_DOWN, 0);  // selects a.mdl
    ASSERT_EQ(window_->File1->fileName(), L"a.mdl");
    const std::wstring file = folder_.path() + L"\\a.mdl";

    // Enter in the file list, as the user presses it there.
    auto enter = [&] {
        SetFocus(files);
        SendMessageW(files, WM_CHAR, L'\r', 0);
    };
    auto notice = [&](Notice n) { return [this, n] { return window_->notices.Window(n); }; };
    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<HWND()> shown;
    } steps[] = {
        {"converted", enter, notice(Notice::txtdun)},
        {"nothing left to convert", enter, notice(Notice::nobmp)},
        {"converted, the done notice still up behind the other",
         [&] {
             ASSERT_TRUE(folder_.File(L"a.mdl", "wing.1AF"));
             enter();
         },
         notice(Notice::txtdun)},
        {"the file gone",
         [&] {
             ASSERT_TRUE(DeleteFileW(file.c_str()));
             enter();
         },
         [this] { return window_->notices.FailureWindow(); }},
        {"the file gone, after the keyboard was on the failure's words",
         [&] {
             SetFocus(GetWindow(GetDlgItem(window_->notices.FailureWindow(), IDOK), GW_HWNDNEXT));
             ASSERT_NE(GetFocus(), GetDlgItem(window_->notices.FailureWindow(), IDOK));
             enter();
         },
         [this] { return window_->notices.FailureWindow(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        HWND shown = step.shown();
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(IsWindowVisible(shown));
        EXPECT_EQ(GetFocus(), GetDlgItem(shown, IDOK));
        Pump(100);  // and it stays there once the system has caught up
        EXPECT_EQ(GetFocus(), GetDlgItem(shown, IDOK));
        EXPECT_EQ(GetActiveWindow(), shown);
    }
}

}  // namespace
}  // namespace blevox
