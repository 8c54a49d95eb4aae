#include "blevox_window.hpp"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("blevox"));
    QApplication::setDesktopFileName(QStringLiteral("blevox"));
    blevox::BlevoxWindow window(blevox::SystemFileSystem(), blevox::BlevoxWindow::Fill::AfterFirstShow);
    window.show();
    // Decoding the icon is the first image the program reads, which costs a
    // search for image plugins: done once the window is on its way, before
    // it is first painted.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/blevox.png")));
    return app.exec();
}
