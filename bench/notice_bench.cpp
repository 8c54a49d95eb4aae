// How long the failure notice for a very long path takes to appear: from
// the failure being reported to the notice shown and painted.
//   notice_bench [PATH_LENGTH]     (4000 by default; offscreen platform
//                                   unless QT_QPA_PLATFORM says otherwise)
#include "convert_file.hpp"
#include "notice_windows.hpp"
#include "wrapped_label.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Notes when a label of the failure notice is first painted.
class PaintSeen final : public QObject {
public:
    bool seen = false;

protected:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<blevox::WrappedLabel*>(target) &&
            target->parent() && target->parent()->objectName() == "failure")
            seen = true;
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::size_t length = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4000;

    // Folders of ordinary names, deep enough to make the length.
    std::string path = "/home/ann";
    for (int i = 0; path.size() + 25 <= length; ++i) path += "/models-folder-" + std::to_string(1000 + i);
    path += "/" + std::string(length - path.size() - 5, 'x') + ".mdl";
    blevox::ConversionOutcome outcome;
    outcome.path = path;
    outcome.error = blevox::FileError::FromErrno(path, blevox::FileOperation::Open, EACCES);
    const blevox::FailureReport report = blevox::DescribeFailure(outcome);

    QWidget owner;
    blevox::WindowNotices notices(&owner);
    PaintSeen paint;
    app.installEventFilter(&paint);
    for (int run = 0; run < 3; ++run) {
        paint.seen = false;
        QElapsedTimer t;
        t.start();
        notices.ShowFailure(report);
        while (!paint.seen && t.elapsed() < 600000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = t.nsecsElapsed() / 1e6;
        QWidget* window = notices.FailureWindow();
        std::printf("%zu-character path: failure notice shown and painted in %.1f ms (target 100 ms); "
                    "%d px tall, screen %d px\n",
                    path.size(), ms, window->frameGeometry().height(), window->screen()->availableGeometry().height());
        window->hide();
    }
    return 0;
}
