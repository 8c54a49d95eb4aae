#include "blevox_window.hpp"
#include "window_system.hpp"

#include <QApplication>

int main(int argc, char** argv)
{
    // Without a window system the toolkit would abort with a core dump.
    const std::unique_ptr<QApplication> app = blevox::StartApplication(argc, argv);
    if (!app) return 1;
    QApplication::setApplicationName(QStringLiteral("blevox"));
    QApplication::setDesktopFileName(QStringLiteral("blevox"));
    blevox::BlevoxWindow window(blevox::SystemFileSystem(), blevox::BlevoxWindow::Fill::AfterFirstShow);
    window.show();
    // Decoding the icon is the first image the program reads, which costs a
    // search for image plugins: done once the window is on its way, before
    // it is first painted.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/blevox.png")));
    return app->exec();
}
