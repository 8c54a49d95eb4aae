#include "notice_windows.hpp"

#include "convert_file.hpp"
#include "wrapped_label.hpp"
#include "pixels.hpp"
#include "utf16.hpp"

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>

namespace blevox {
namespace {

constexpr DWORD kNoticeStyle = WS_POPUP | WS_DLGFRAME;
constexpr DWORD kNoticeExStyle = WS_EX_CONTROLPARENT;
constexpr DWORD kWaitStyle = WS_OVERLAPPEDWINDOW;

// Where a notice is made before it is laid out: on the owner's monitor, so
// it starts with that monitor's dpi.
POINT CentreNear(HWND owner)
{
    RECT area = WorkAreaNear(owner);
    return {(area.left + area.right) / 2, (area.top + area.bottom) / 2};
}

// An edit control breaks lines only at "\r\n".
std::wstring EditLines(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\n') out += L'\r';
        out += c;
    }
    return out;
}

// Words as a screen reader should say them: each run of the spaces that
// place them on the wrapped lines, and each line break, read as one space.
std::wstring Simplified(const std::wstring& text)
{
    std::wstring out;
    bool space = false;
    for (wchar_t c : text) {
        if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
            space = !out.empty();
            continue;
        }
        if (space) out += L' ';
        space = false;
        out += c;
    }
    return out;
}

int TextHeight(HWND control, const std::wstring& text, int width)
{
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT box{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), int(text.size()), &box, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return box.bottom - box.top;
}

}  // namespace

// ---- high, nobmp, txtdun and the failure notice

NoticeWindow::NoticeWindow(const std::string& name, const NoticeLayout& layout, HWND owner, bool copyable)
    : layout_(layout), copyable_(copyable)
{
    Create(Widen(name).c_str(), kNoticeStyle, kNoticeExStyle, L"", owner, CentreNear(owner));
    // Created in tab order.
    ok_ = MakeControl(hwnd(), WC_BUTTONW, Widen(layout_.ok.text), BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK);
    for (const ControlLayout& l : layout_.labels) {
        HWND label = copyable_ ? MakeControl(hwnd(), WC_EDITW, EditLines(Widen(l.text)),
                                             ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_TABSTOP, 0)
                               : MakeControl(hwnd(), WC_STATICW, Widen(l.text), SS_LEFT | SS_NOPREFIX, 0);
        labels_.push_back(label);
    }
    lastFocus_ = ok_;
    Layout(dpi());
    CentreOnWorkArea(hwnd());
    SetAccessibleRole(hwnd(), ROLE_SYSTEM_DIALOG);
    Describe();
}

void NoticeWindow::SetText(const std::string& text)
{
    if (layout_.labels.empty()) return;
    layout_.labels.front().text = text;
    SetWindowTextW(labels_.front(), EditLines(Widen(text)).c_str());
    Layout(dpi());
    Describe();
}

void NoticeWindow::Describe()
{
    std::wstring all;
    for (const ControlLayout& l : layout_.labels) all += Widen(l.text) + L' ';
    const std::wstring first = layout_.labels.empty() ? std::wstring() : Widen(layout_.labels.front().text);
    SetAccessibleName(hwnd(), Simplified(first.substr(0, first.find(L'\n'))));
    SetAccessibleDescription(hwnd(), Simplified(all));
}

void NoticeWindow::Present()
{
    // A new outcome is read from the start, and OK or Enter takes it away.
    lastFocus_ = ok_;
    blevox::Present(hwnd());
    SetFocus(ok_);
}

void NoticeWindow::Layout(UINT dpi)
{
    // The old fonts go only once no control uses them any more.
    std::vector<FontHandle> fonts;
    auto font = [&](double points) {
        fonts.push_back(MakeFont(kWindowFont, points, dpi));
        return reinterpret_cast<WPARAM>(fonts.back().get());
    };
    const int scrollBar = GetSystemMetricsForDpi(SM_CXVSCROLL, dpi);
    const RECT area = WorkAreaNear(hwnd());
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectExForDpi(&frame, kNoticeStyle, FALSE, kNoticeExStyle, dpi);
    const int room = (area.bottom - area.top) - (frame.bottom - frame.top);

    int bottom = 0;
    std::vector<PixelBox> boxes;
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        const ControlLayout& l = layout_.labels[i];
        SendMessageW(labels_[i], WM_SETFONT, font(l.points), FALSE);
        if (copyable_) SendMessageW(labels_[i], EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
        PixelBox box = PixelsOf(l, dpi);
        if (l.height == 0) box.height = TextHeight(labels_[i], Widen(l.text), box.width);
        boxes.push_back(box);
        bottom = std::max(bottom, box.y + box.height);
    }

    SendMessageW(ok_, WM_SETFONT, font(layout_.ok.points), FALSE);
    PixelBox ok = PixelsOf(layout_.ok, dpi);
    const int below = TwipsToPixels(180, dpi);
    if (layout_.ok.top == 0) ok.y = bottom + TwipsToPixels(240, dpi);
    int height = layout_.height ? TwipsToPixels(layout_.height, dpi) : ok.y + ok.height + below;

    // Words that would make the window taller than the screen scroll in
    // their box instead.
    bool scrolls = false;
    if (height > room && !boxes.empty() && layout_.labels.back().height == 0 && copyable_) {
        PixelBox& box = boxes.back();
        const int excess = height - room;
        box.height = std::max(box.height - excess, TwipsToPixels(372, dpi));
        ok.y -= excess;
        height -= excess;
        scrolls = true;
    }
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        if (copyable_) {
            auto style = GetWindowLongPtrW(labels_[i], GWL_STYLE);
            SetWindowLongPtrW(labels_[i], GWL_STYLE, scrolls ? style | WS_VSCROLL : style & ~LONG_PTR(WS_VSCROLL));
            SetWindowPos(labels_[i], nullptr, 0, 0, 0, 0,
                         SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            if (scrolls) boxes[i].width += std::min(scrollBar, TwipsToPixels(layout_.width, dpi) - boxes[i].x - boxes[i].width);
        }
        Place(labels_[i], boxes[i].x, boxes[i].y, boxes[i].width, boxes[i].height);
        if (!copyable_) SetWrappedText(labels_[i], Widen(layout_.labels[i].text));
    }
    Place(ok_, ok.x, ok.y, ok.width, ok.height);
    fonts_ = std::move(fonts);
    SetClientSize(TwipsToPixels(layout_.width, dpi), height);
    InvalidateRect(hwnd(), nullptr, TRUE);
}

void NoticeWindow::Command1_Click() { ShowWindow(hwnd(), SW_HIDE); }

LRESULT NoticeWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (TrackFocus(message, wParam)) return 0;
    switch (message) {
    case WM_COMMAND:
        // OK, Enter and Escape all come here; an edit control's own
        // notifications do not.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) Command1_Click();
        return 0;
    case WM_CLOSE: Command1_Click(); return 0;  // kept for the next show
    case WM_DPICHANGED: {
        Layout(HIWORD(wParam));
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(hwnd(), nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    }
    return Window::HandleMessage(message, wParam, lParam);
}

// ---- texpwt

WaitWindow::WaitWindow(HWND owner)
{
    const std::wstring caption = Widen(TexpwtLayout().caption);
    Create(Widen(NoticeName(Notice::texpwt)).c_str(), kWaitStyle, 0, caption, owner, CentreNear(owner));
    Layout();
    CentreOnWorkArea(hwnd());
    SetAccessibleRole(hwnd(), ROLE_SYSTEM_ALERT);
    SetAccessibleName(hwnd(), Simplified(caption));
    SetAccessibleDescription(hwnd(), Simplified(caption));
}

void WaitWindow::Present()
{
    blevox::Present(hwnd());
    // Announced at once, whether or not the window takes the focus.
    NotifyWinEvent(EVENT_SYSTEM_ALERT, hwnd(), OBJID_CLIENT, CHILDID_SELF);
}

void WaitWindow::Layout() { SetClientSize(TwipsToPixels(TexpwtLayout().width, dpi()), 0); }

LRESULT WaitWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE: return 0;  // only the conversion takes it down
    case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(hwnd(), nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        Layout();
        return 0;
    }
    }
    return Window::HandleMessage(message, wParam, lParam);
}

// ---- the notices together

HWND WindowNotices::Window(Notice notice) const
{
    switch (notice) {
    case Notice::high: return high_ ? high_->hwnd() : nullptr;
    case Notice::texpwt: return texpwt_ ? texpwt_->hwnd() : nullptr;
    case Notice::nobmp: return nobmp_ ? nobmp_->hwnd() : nullptr;
    case Notice::txtdun: return txtdun_ ? txtdun_->hwnd() : nullptr;
    }
    return nullptr;
}

void WindowNotices::Show(Notice notice)
{
    switch (notice) {
    case Notice::high:
        if (!high_) high_ = std::make_unique<NoticeWindow>(NoticeName(notice), HighLayout(), owner_);
        high_->Present();
        break;
    case Notice::nobmp:
        if (!nobmp_) nobmp_ = std::make_unique<NoticeWindow>(NoticeName(notice), NobmpLayout(), owner_);
        nobmp_->Present();
        break;
    case Notice::txtdun:
        if (!txtdun_) txtdun_ = std::make_unique<NoticeWindow>(NoticeName(notice), TxtdunLayout(), owner_);
        txtdun_->Present();
        break;
    case Notice::texpwt:
        if (!texpwt_) texpwt_ = std::make_unique<WaitWindow>(owner_);
        texpwt_->Present();
        break;
    }
}

void WindowNotices::Hide(Notice notice)
{
    if (HWND window = Window(notice)) ShowWindow(window, SW_HIDE);
}

void WindowNotices::ShowFailure(const FailureReport& report) { ShowFailure(report.Text()); }

void WindowNotices::ShowFailure(const std::string& message)
{
    // Its words change from one failure to the next; it keeps its place.
    if (failure_) failure_->SetText(message);
    else failure_ = std::make_unique<NoticeWindow>(kFailureNoticeName, FailureLayout(message), owner_, true);
    failure_->Present();
}

}  // namespace blevox
