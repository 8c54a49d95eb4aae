#include "conversion_runner.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QWidget>

#include <exception>
#include <memory>

namespace blevox {

bool IsUserAction(const QObject* target, const QEvent* event)
{
    if (event->isInputEvent()) return true;
    switch (event->type()) {
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Shortcut:
        return true;
    case QEvent::Close: {
        // Only the window manager's close button or Alt+F4, which reach the
        // native window first; the program closing its own windows is not
        // the user.
        auto* widget = qobject_cast<const QWidget*>(target);
        return event->spontaneous() && (target->isWindowType() || (widget && widget->isWindow()));
    }
    default:
        return false;
    }
}

void BackgroundRunner::Run(const std::function<void()>& work)
{
    std::exception_ptr failure;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QEventLoop loop;
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);

    // Input held back while the wait notice was drawn arrives here too, and
    // is dropped with the rest.
    running_ = true;
    QCoreApplication::instance()->installEventFilter(this);
    worker->start();
    loop.exec();
    // Asked to leave early (the program is ending): the file comes first.
    worker->wait();
    QCoreApplication::instance()->removeEventFilter(this);
    running_ = false;
    if (failure) std::rethrow_exception(failure);
}

bool BackgroundRunner::eventFilter(QObject* watched, QEvent* event)
{
    if (IsUserAction(watched, event)) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace blevox
