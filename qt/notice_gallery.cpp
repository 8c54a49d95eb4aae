// Shows the main window with one notice up, for screenshots of the docs:
//   notice_gallery [high|texpwt|nobmp|txtdun|failure|longpath]
#include "blevox_window.hpp"
#include "file_error.hpp"

#include <QApplication>
#include <QTimer>

#include <cerrno>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("blevox"));
    blevox::BlevoxWindow window;
    window.show();
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTimer::singleShot(300, [&] {
        using blevox::Notice;
        if (which == "high") window.notices.Show(Notice::high);
        if (which == "texpwt") window.notices.Show(Notice::texpwt);
        if (which == "nobmp") window.notices.Show(Notice::nobmp);
        if (which == "txtdun") window.notices.Show(Notice::txtdun);
        if (which == "failure" || which == "longpath")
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
