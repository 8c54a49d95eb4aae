#include "window_frame.hpp"

#include <QGuiApplication>
#include <QWidget>

#if BLEVOX_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace blevox {

void ApplyFrame(QWidget* window, FrameKind kind)
{
#if BLEVOX_HAVE_XCB
    // Qt has no flag for "title but no buttons" that every X11 window manager
    // honours, so state it in the Motif hints, which they all read.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window->windowHandle()) return;
    xcb_connection_t* connection = x11->connection();
    static const char name[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    if (!atom) return;
    enum : std::uint32_t { kFunctions = 1, kDecorations = 2 };
    enum : std::uint32_t { kFuncMove = 4 };
    enum : std::uint32_t { kDecorBorder = 2, kDecorTitle = 8 };
    const std::uint32_t hints[5] = {
        kFunctions | kDecorations,
        kFuncMove,
        kind == FrameKind::TitleNoButtons ? kDecorBorder | kDecorTitle : kDecorBorder,
        0,
        0,
    };
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), atom->atom,
                        atom->atom, 32, 5, hints);
    xcb_flush(connection);
    std::free(atom);
#else
    (void)window;
    (void)kind;
#endif
}

}  // namespace blevox
