// Shows the main window with one notice up, for screenshots of the docs:
//   gallery [high|texpwt|nobmp|txtdun|failure|longpath]
#include "blevox_window.hpp"
#include "file_error.hpp"

#include <QApplication>
#include <QTimer>

#include <cerrno>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("blevox"));
    blevox::BlevoxWindow window(blevox::SystemFileSystem());
    window.show();
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTimer::singleShot(300, [&] {
        if (const auto notice = blevox::NoticeNamed(which.toStdString())) window.notices.Show(*notice);
        if (which == blevox::kFailureNoticeName || which == "longpath")
        {
            blevox::ConversionOutcome outcome;
            outcome.path = "/home/ann/models/locked.mdl";
            while (which == "longpath" && outcome.path.size() < 4000) outcome.path.insert(16, "/aircraft-parts");
            outcome.error = blevox::FileError::FromErrno(outcome.path, blevox::FileOperation::Open, EACCES);
            window.notices.ShowFailure(blevox::DescribeFailure(outcome));
        }
    });
    return app.exec();
}
