// The yardstick for the program's start-up: a plain Qt window with the
// main window's caption, size and controls (a drop-down list of drives, the
// folder list, the file list, the button and the instructions), placed as
// the program places them and filled from the folder it starts in with the
// toolkit's own listing and pictures, but nothing of the program: no conversion core,
// no own list widgets, no watching of the folder.
#include "pixels.hpp"
#include "ui_font.hpp"
#include "window_layouts.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

namespace {

void Place(QWidget* control, const blevox::ControlLayout& layout)
{
    control->setGeometry(
        blevox::PixelRect(layout.left, layout.top, layout.width, layout.height, *control->parentWidget()));
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const blevox::MainWindowLayout layout = blevox::MainLayout();
    QWidget window(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window.setWindowTitle(QString::fromStdString(layout.caption));
    window.setFixedSize(blevox::PixelSize(layout.width, layout.height, window));

    auto* drives = new QComboBox(&window);
    drives->addItem(QStringLiteral("/"));
    Place(drives, layout.drives);

    const QDir here = QDir::current();
    // The folder picture from the toolkit's own images, as the program
    // takes it: the style's would search the icon theme (9-13 ms).
    const QIcon closed(QStringLiteral(":/qt-project.org/styles/commonstyle/images/dirclosed-16.png"));
    auto* folders = new QListWidget(&window);
    for (const QString& name : here.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        new QListWidgetItem(closed, name, folders);
    Place(folders, layout.folders);

    auto* files = new QListWidget(&window);
    files->addItems(here.entryList({QStringLiteral("*.mdl")}, QDir::Files, QDir::Name));
    Place(files, layout.files);

    auto* exit = new QPushButton(QString::fromStdString(layout.exit.text), &window);
    exit->setFont(blevox::UiFont(layout.exit.points));
    Place(exit, layout.exit);

    auto* label = new QLabel(QString::fromStdString(layout.label.text), &window);
    label->setFont(blevox::UiFont(layout.label.points));
    label->setWordWrap(true);
    Place(label, layout.label);

    window.show();
    return app.exec();
}
