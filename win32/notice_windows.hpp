#pragma once
// The convert command's notices as Win32 windows.

#include "notices.hpp"
#include "window.hpp"
#include "window_layouts.hpp"

#include <memory>
#include <string>
#include <vector>

namespace blevox {

// A notice with fixed texts and one OK button: no title bar, a thin fixed
// dialog frame. OK or Escape only hides it, so it can be shown again.
// A copyable notice shows its words in a read-only edit control, so the
// user can select the path and copy it, and scrolls rather than growing
// taller than the screen. Screen readers are told it is a dialog, named by
// its first line and described by all its words.
class NoticeWindow final : public Window {
public:
    // The name is the window's class name, so the system's tools find it.
    NoticeWindow(const std::string& name, const NoticeLayout& layout, HWND owner, bool copyable = false);

    HWND Command1() const { return ok_; }
    const std::vector<HWND>& labels() const { return labels_; }
    // New words for a copyable notice, laid out again.
    void SetText(const std::string& text);
    // Brings the notice up with the keyboard on OK, wherever it was when
    // the notice was last up.
    void Present();

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Layout(UINT dpi);
    void Describe();
    void Command1_Click();

    NoticeLayout layout_;
    bool copyable_;
    HWND ok_ = nullptr;
    std::vector<HWND> labels_;
    std::vector<FontHandle> fonts_;
};

// The wait notice: a plain resizable frame whose caption is the whole
// message, with no client area to speak of. Screen readers are told it is
// an alert, and are alerted each time it comes up.
class WaitWindow final : public Window {
public:
    explicit WaitWindow(HWND owner);
    void Present();

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Layout();
};

// The convert command's notices as real windows, each made on first show
// and kept until the program ends.
class WindowNotices final : public Notices {
public:
    void SetOwner(HWND owner) { owner_ = owner; }

    void Show(Notice notice) override;
    void Hide(Notice notice) override;
    void ShowFailure(const FailureReport& report) override;
    void ShowFailure(const std::string& message);  // UTF-8

    // The window of a notice, or null before its first show.
    HWND Window(Notice notice) const;
    HWND FailureWindow() const { return failure_ ? failure_->hwnd() : nullptr; }

private:
    HWND owner_ = nullptr;
    std::unique_ptr<NoticeWindow> high_, nobmp_, txtdun_, failure_;
    std::unique_ptr<WaitWindow> texpwt_;
};

}  // namespace blevox
