#pragma once
// The frame a window asks the window manager for.

class QWidget;

namespace blevox {

enum class FrameKind {
    TitleNoButtons,  // a caption, a thin border, no window buttons
    BorderOnly,      // a thin border and nothing else
};

// Asks the window manager for the frame. Call after every show: the toolkit
// restates its own idea of the frame each time a window is mapped.
void ApplyFrame(QWidget* window, FrameKind kind);

}  // namespace blevox
