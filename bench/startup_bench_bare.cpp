// The yardstick for the program's start-up: a Qt window with the main
// window's caption and size, and nothing in it.
#include "pixels.hpp"
#include "window_layouts.hpp"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const blevox::MainWindowLayout layout = blevox::MainLayout();
    QWidget window(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window.setWindowTitle(QString::fromStdString(layout.caption));
    window.setFixedSize(blevox::PixelSize(layout.width, layout.height, window));
    window.show();
    return app.exec();
}
