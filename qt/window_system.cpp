#include "window_system.hpp"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace blevox {
namespace {

bool Set(const char* value) { return value && *value; }

// What the toolkit says while it starts. Held back until it has started, so
// that a failed start says one line, not the toolkit's half dozen.
struct Message {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::mutex heldMutex;  // the toolkit may start threads that speak meanwhile
QList<Message>* held = nullptr;
QtMessageHandler previous = nullptr;

void PassOn(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (previous) previous(type, context, text);
    else qt_message_output(type, context, text);
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::unique_lock<std::mutex> lock(heldMutex);
    if (!held) {
        lock.unlock();
        return PassOn(type, context, text);
    }
    if (type != QtFatalMsg) {
        held->append({type, context.category, text});
        return;
    }
    // The first thing it complained of is the cause ("could not connect to
    // display :5"); what follows is its conclusion.
    const QString reason = held->isEmpty() ? text.section(QLatin1Char('\n'), 0, 0) : held->first().text;
    std::fprintf(stderr, "blevox: cannot open a window: %s\n", reason.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

bool DisplayNamed(int argc, const char* const* argv, const char* (*getenv)(const char*))
{
    if (Set(getenv("DISPLAY")) || Set(getenv("WAYLAND_DISPLAY")) || Set(getenv("QT_QPA_PLATFORM"))) return true;
    // As the toolkit reads its options: one dash or two, the name in the
    // next argument.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
    return false;
}

std::unique_ptr<QApplication> StartApplication(int& argc, char** argv)
{
    if (!DisplayNamed(argc, argv, [](const char* name) -> const char* { return std::getenv(name); })) {
        std::fprintf(stderr, "%s\n", kNoDisplayMessage);
        return nullptr;
    }
    QList<Message> messages;
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        held = &messages;
    }
    previous = qInstallMessageHandler(HoldMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        held = nullptr;
    }
    for (const Message& m : messages) PassOn(m.type, QMessageLogContext(nullptr, 0, nullptr, m.category.constData()), m.text);
    return app;
}

}  // namespace blevox
