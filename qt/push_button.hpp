#pragma once
// A push button that Enter presses when it has the focus, as Space does.

#include <QKeyEvent>
#include <QPushButton>

namespace blevox {

// Qt presses a focused button on Enter only when it is a dialog's default
// button; the main window has none, yet Enter on a focused EXIT must work
// as on every desktop.
class PushButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            animateClick();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

}  // namespace blevox
