/*
 * Ties Win32 windows to C++ objects and gathers the helpers for fonts, controls, accessibility and
 * placing. Create passes the object along with the window's creation, Procedure stores it in the
 * window at WM_NCCREATE, and later messages go to its HandleMessage until WM_NCDESTROY cuts the
 * tie. hwnd_ is therefore null before creation and after destruction, which dpi and the destructor
 * rely on. The annotation functions need COM initialised on the calling thread and return false
 * without it.
 */
#include "window.hpp"

#include "pixels.hpp"
#include "utf16.hpp"

#include <initguid.h>
#include <oleacc.h>

#include <cstdlib>
#include <memory>

namespace blevox {

namespace {

// The font mapper picks another face when the named one is not installed, so a handle does not
// prove that the face exists.
FontHandle CreateFace(const std::wstring& face, int height)
{
    return FontHandle(CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face.c_str()));
}

// The character height a font really has on the screen, and whether it
// is one of the fixed sizes of a bitmap face.
struct Realised {
    int height;
    bool fixedSizes;
};

// Cell height less internal leading is the character height, the measure a negative height in
// CreateFontW asks for. The old font is selected back before returning, since a font must not be
// deleted while a device context holds it.
Realised Realise(HFONT font)
{
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    return {int(metrics.tmHeight - metrics.tmInternalLeading),
            !(metrics.tmPitchAndFamily & (TMPF_VECTOR | TMPF_TRUETYPE))};
}

}  // namespace

FontHandle MakeFont(const char* face, double points, UINT dpi)
{
    const int height = FontHeight(points, dpi);
    FontHandle font = CreateFace(Widen(face), height);
    // "MS Sans Serif" comes in a few sizes drawn for 96 dpi. On a screen of
    // more dpi its largest size is smaller than the text was laid out for,
    // so the scalable face that succeeded it takes over there.
    const Realised got = Realise(font.get());
    // height is negative, so the sum is the difference between the real and the wanted size, and
    // more than 15 percent of it is too far. With -24 wanted, a real 20 gives 400 > 360 and is
    // replaced, while 21 gives 300 and stays. The assignment deletes the first font.
    if (got.fixedSizes && std::abs(got.height + height) * 100 > -height * 15)
        font = CreateFace(L"Microsoft Sans Serif", height);
    return font;
}

// The system returns the font already scaled for the dpi, so its height needs no conversion.
// cbSize must be set before the call.
FontHandle MessageFont(UINT dpi)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
        return MakeFont("Segoe UI", 9, dpi);
    return FontHandle(CreateFontIndirectW(&metrics.lfMessageFont));
}

// The derived part is already gone here, so messages sent by DestroyWindow reach
// Window::HandleMessage and no override. Windows lets only the thread that created a window
// destroy it.
Window::~Window()
{
    if (hwnd_) DestroyWindow(hwnd_);
}

// GetDpiForWindow gives 0 for an invalid handle; both that and a missing window count as 96, the
// unscaled dpi.
UINT Window::dpi() const
{
    UINT value = hwnd_ ? GetDpiForWindow(hwnd_) : 0;
    return value ? value : 96;
}

// Procedure sets hwnd_ while CreateWindowExW is still running, so HandleMessage is called before
// Create returns. The window starts at 1 by 1 pixel and gets its real size later, once its dpi is
// known.
void Window::Create(const wchar_t* className, DWORD style, DWORD exStyle, const std::wstring& caption, HWND owner,
                    POINT at)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // A second window of the same class finds it registered and skips this.
    if (!GetClassInfoExW(instance, className, &existing)) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &Window::Procedure;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // A class brush may be a system colour index plus one in place of a real brush.
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = className;
        windowClass.hIcon = LoadIconW(instance, L"BLEVOX");
        windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, L"BLEVOX", IMAGE_ICON,
                                                            GetSystemMetrics(SM_CXSMICON),
                                                            GetSystemMetrics(SM_CYSMICON), 0));
        RegisterClassExW(&windowClass);
    }
    // Created where it will be shown, so that it starts with that monitor's dpi.
    CreateWindowExW(exStyle, className, caption.c_str(), style, at.x, at.y, 1, 1, owner, nullptr, instance, this);
}

// Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE. They find no object
// stored and get the default handling.
LRESULT CALLBACK Window::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* self;
    if (message == WM_NCCREATE) {
        self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    // The last message a window receives. The stored pointer goes first, so nothing later reaches
    // the object, but hwnd_ stays until HandleMessage returns, because the default handling uses
    // it. The object must not delete itself in that call, since it is written to afterwards.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        LRESULT result = self->HandleMessage(message, wParam, lParam);
        self->hwnd_ = nullptr;
        return result;
    }
    return self->HandleMessage(message, wParam, lParam);
}

LRESULT Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

// The rectangle grows outwards from the client area, so left and top turn negative and only the
// differences are the window's size. The FALSE means that no menu bar is allowed for.
void Window::SetClientSize(int width, int height)
{
    RECT frame{0, 0, width, height};
    auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
    auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
    AdjustWindowRectExForDpi(&frame, style, FALSE, exStyle, dpi());
    SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// True means the message is dealt with and should not go on to DefWindowProcW, which would put the
// focus on the window itself. On deactivation the focus is noted only if it is on a child; on
// activation it returns only to a control that is still enabled.
bool Window::TrackFocus(UINT message, WPARAM wParam)
{
    if (message != WM_ACTIVATE) return false;
    if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
    } else if (lastFocus_ && IsWindowEnabled(lastFocus_)) {
        SetFocus(lastFocus_);
    }
    return true;
}

// For a child window the menu parameter carries the control's id. The control has no size until
// Place gives it one.
HWND MakeControl(HWND parent, const wchar_t* className, const std::wstring& text, DWORD style, int id, DWORD exStyle)
{
    return CreateWindowExW(exStyle, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

void Place(HWND control, int x, int y, int width, int height)
{
    SetWindowPos(control, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

// COM objects are reference counted and must be released, never deleted.
struct ComReleaser {
    void operator()(IUnknown* object) const { object->Release(); }
};

// The annotation service, asked for anew each time: it is one object per
// process, and the program annotates only when a window is made or shown.
std::unique_ptr<IAccPropServices, ComReleaser> AnnotationService()
{
    IAccPropServices* services = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                reinterpret_cast<void**>(&services))))
        return nullptr;
    return std::unique_ptr<IAccPropServices, ComReleaser>(services);
}

bool Annotate(HWND window, const MSAAPROPID& property, const std::wstring& text)
{
    auto services = AnnotationService();
    return services &&
           SUCCEEDED(services->SetHwndPropStr(window, DWORD(OBJID_CLIENT), CHILDID_SELF, property, text.c_str()));
}

}  // namespace

bool SetAccessibleName(HWND window, const std::wstring& name) { return Annotate(window, PROPID_ACC_NAME, name); }

bool SetAccessibleDescription(HWND window, const std::wstring& description)
{
    return Annotate(window, PROPID_ACC_DESCRIPTION, description);
}

// A role is a number, so it goes through SetHwndProp as a VT_I4 variant and not through the string
// call in Annotate.
bool SetAccessibleRole(HWND window, long role)
{
    auto services = AnnotationService();
    if (!services) return false;
    VARIANT value{};
    value.vt = VT_I4;
    value.lVal = role;
    return SUCCEEDED(services->SetHwndProp(window, DWORD(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_ROLE, value));
}

// Widen yields a std::wstring, which selects the other overload, so this does not call itself.
void SetAccessibleName(HWND control, const char* name)
{
    if (name) SetAccessibleName(control, Widen(name));
}

// Without a window, the point 0,0 is used, which lies on the primary monitor.
RECT WorkAreaNear(HWND window)
{
    HMONITOR monitor = window ? MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST)
                            : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    return info.rcWork;
}

void CentreOnWorkArea(HWND window)
{
    RECT area = WorkAreaNear(window), frame;
    GetWindowRect(window, &frame);
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    int x = area.left + (area.right - area.left - width) / 2;
    int y = area.top + (area.bottom - area.top - height) / 2;
    // A window taller than the work area would start above it: 1200 pixels in an area from 0 to
    // 1040 gives y = -80, which is raised to 0 to keep the caption in reach. x has no such limit.
    SetWindowPos(window, nullptr, x, y > area.top ? y : area.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Present(HWND window)
{
    if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOW);
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(window);
    // Paints at once instead of waiting for the message loop to get to WM_PAINT.
    UpdateWindow(window);
}

}  // namespace blevox
