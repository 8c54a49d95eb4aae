#pragma once
// The Qt runner: a conversion on a worker thread while the windows stay painted.

#include "convert_command.hpp"

#include <QObject>

namespace blevox {

// Runs a conversion on a worker thread while this thread keeps the windows
// painted. Whatever the user does meanwhile, on any window of the program,
// is dropped rather than queued: one request, one conversion.
class BackgroundRunner final : public QObject, public ConversionRunner {
    Q_OBJECT

public:
    using QObject::QObject;

    void Run(const std::function<void()>& work) override;
    bool running() const { return running_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool running_ = false;
};

// Whether an event is the user acting on a window: keys, the mouse, touch,
// drag and drop, text input, or asking the window manager to close it.
bool IsUserAction(const QObject* target, const QEvent* event);

}  // namespace blevox
