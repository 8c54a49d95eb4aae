#include "conversion_runner.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <memory>

namespace blevox {
namespace {

constexpr int kDrainMs = 50;

}  // namespace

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
    // A click made just before the end may still be on its way from the
    // window system; it was made while waiting, so it goes the same way.
    // Nobody reacts to the outcome notice faster than this.
    QEventLoop drain;
    QTimer::singleShot(kDrainMs, &drain, &QEventLoop::quit);
    drain.exec();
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
