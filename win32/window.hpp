#pragma once
// The Win32 windows' common ground: a window object, controls, fonts, accessibility.

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

namespace blevox {

struct GdiObjectDeleter {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDeleter>;

// A font by face name at a point size, for a screen of the given dpi; a
// face with fixed sizes none of which comes near is replaced by a scalable one.
FontHandle MakeFont(const char* face, double points, UINT dpi);
// The system's own font for message texts, at the given dpi: what lists
// and the drive box show their entries in.
FontHandle MessageFont(UINT dpi);

// A top-level window of the program, owning its HWND: messages go to
// HandleMessage, and the window is destroyed with the object unless the
// system destroyed it first (an owner takes its owned windows with it).
class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window();

    HWND hwnd() const { return hwnd_; }
    UINT dpi() const;

protected:
    // Registers the class once and creates the window, hidden.
    void Create(const wchar_t* className, DWORD style, DWORD exStyle, const std::wstring& caption, HWND owner,
                POINT at);
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // Sizes the window so that its client area is width x height pixels.
    void SetClientSize(int width, int height);
    // Keeps the keyboard focus on the control it was on when the window is
    // activated again, as dialogs do.
    bool TrackFocus(UINT message, WPARAM wParam);
    HWND lastFocus_ = nullptr;

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    HWND hwnd_ = nullptr;
};

// A visible child control of the given class, placed later by Place.
HWND MakeControl(HWND parent, const wchar_t* className, const std::wstring& text, DWORD style, int id,
                 DWORD exStyle = 0);
void Place(HWND control, int x, int y, int width, int height);
// What a screen reader is told about a window or control beyond what the
// system's own accessible objects say, through the system's annotations of
// its OBJID_CLIENT object. Each says whether the system kept it; nothing
// happens where it offers no way to say it (wine keeps none).
bool SetAccessibleName(HWND window, const std::wstring& name);
bool SetAccessibleDescription(HWND window, const std::wstring& description);
bool SetAccessibleRole(HWND window, long role);  // a ROLE_SYSTEM_ value
// The name of a control that has no text of its own (a list is otherwise
// named after the label before it); none when `name` is null.
void SetAccessibleName(HWND control, const char* name);

// The work area of the monitor that shows the window (or the primary one).
RECT WorkAreaNear(HWND window);
// Moves a window to the centre of the work area of the monitor it is on.
void CentreOnWorkArea(HWND window);

// Makes a window visible without waiting for it, or only brings it to the
// front when it is visible already.
void Present(HWND window);

}  // namespace blevox
