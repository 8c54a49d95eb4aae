#include "blevox_window.hpp"
#include "standard_streams.hpp"
#include "window_system.hpp"

#include <QApplication>

int main(int argc, char** argv)
{
    // Before anything is opened: a closed standard stream would otherwise
    // be the next file opened, a model among them, and the toolkit's
    // messages would go into it.
    if (!blevox::KeepStandardStreamsOpen()) return 1;
    // Without a window system the toolkit would abort with a core dump.
    const std::unique_ptr<QApplication> app = blevox::StartApplication(argc, argv);
    if (!app) return 1;
    QApplication::setApplicationName(QStringLiteral("blevox"));
    // The id of the installed desktop entry: a Wayland desktop knows the
    // window, and finds its name and icon, by it alone.
    QApplication::setDesktopFileName(QStringLiteral("org.blevox.blevox"));
    blevox::BlevoxWindow window(blevox::SystemFileSystem(), blevox::BlevoxWindow::Fill::AfterFirstShow);
    window.show();
    // Decoding the icon is the first image the program reads, which costs a
    // search for image plugins: done once the window is on its way, before
    // it is first painted. Title bars and task bars take the small sizes,
    // drawn for them, rather than a blur of the large one.
    QIcon icon(QStringLiteral(":/blevox.png"));
    for (int size : {16, 24, 32})
        icon.addFile(QStringLiteral(":/blevox-%1.png").arg(size));
    QApplication::setWindowIcon(icon);
    return app->exec();
}
