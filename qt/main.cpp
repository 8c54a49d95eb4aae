#include "blevox_window.hpp"
#include "window_frame.hpp"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("blevox"));
    QApplication::setDesktopFileName(QStringLiteral("blevox"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/blevox.png")));
    blevox::BlevoxWindow window;
    window.show();
    blevox::ApplyFrame(&window, blevox::FrameKind::TitleNoButtons);
    return app.exec();
}
