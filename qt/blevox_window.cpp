#include "blevox_window.hpp"

#include "file_chooser.hpp"
#include "selected_path.hpp"
#include "twips.hpp"
#include "ui_font.hpp"
#include "wrapped_label.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QPushButton>

namespace blevox {

BlevoxWindow::BlevoxWindow(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      notices(this),
      command(notices)
{
    setObjectName("BLEVOX");
    setWindowTitle(QStringLiteral("BLEVOX - Converts FSFS/AF99 MDLs for BMP Textures"));
    setFixedSize(TwipsSize(5496, 3912, *this));

    Drive1 = new DriveBox(this);
    Drive1->setObjectName("Drive1");
    Drive1->setGeometry(TwipsRect(120, 600, 2412, 288, *this));

    Dir1 = new FolderList(this);
    Dir1->setObjectName("Dir1");
    Dir1->setGeometry(TwipsRect(120, 1080, 2412, 2232, *this));

    File1 = new FileList(this);
    File1->setObjectName("File1");
    File1->setGeometry(TwipsRect(2880, 600, 2412, 2760, *this));

    Command1 = new QPushButton(QStringLiteral("EXIT"), this);
    Command1->setObjectName("Command1");
    Command1->setFont(UiFont(12));
    Command1->setAutoDefault(false);
    Command1->setGeometry(TwipsRect(2160, 3480, 1092, 372, *this));

    Label1 = new WrappedLabel(
        QStringLiteral("Highlight the desired MDL file, then     Double-Click it or press Enter."), UiFont(9.6), this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(TwipsRect(1200, 0, 3132, 492, *this));

    setTabOrder(Dir1, File1);
    setTabOrder(File1, Command1);
    setTabOrder(Command1, Drive1);

    connect(Drive1, &DriveBox::changed, this, &BlevoxWindow::Drive1_Change);
    connect(Dir1, &FolderList::changed, this, &BlevoxWindow::Dir1_Change);
    connect(Dir1, &FolderList::failed, this, &BlevoxWindow::ShowProblem);
    connect(File1, &FileList::clicked, this, &BlevoxWindow::File1_Click);
    connect(File1, &FileList::doubleClicked, this, &BlevoxWindow::File1_DblClick);
    connect(File1, &FileList::keyPressed, this, &BlevoxWindow::File1_KeyPress);
    connect(Command1, &QPushButton::clicked, this, &BlevoxWindow::Command1_Click);

    // Start where the process was started, nothing selected.
    const QString start = QDir::currentPath();
    Drive1->setDrive(DriveOf(start));
    if (!Dir1->setPath(start)) Dir1->setPath(QDir::rootPath());
    Dir1->setFocus();
    CentreOnScreen(this);
}

void BlevoxWindow::Drive1_Change()
{
    QString error;
    const QString previous = DriveOf(Dir1->path());
    if (!Dir1->setPath(Drive1->drive(), &error)) {
        ShowProblem(QStringLiteral("The drive %1 cannot be read: %2.").arg(Drive1->drive(), error));
        Drive1->setDrive(previous);
    }
}

void BlevoxWindow::Dir1_Change() { File1->setPath(Dir1->path()); }

void BlevoxWindow::File1_Click()
{
    // File names are bytes to the system; encodeName gives back those bytes.
    command.selectedFile =
        SelectedFilePath(QFile::encodeName(File1->path()).toStdString(), QFile::encodeName(File1->fileName()).toStdString());
}

void BlevoxWindow::File1_DblClick() { command.File1_DblClick(); }

void BlevoxWindow::File1_KeyPress(int keyAscii) { command.File1_KeyPress(keyAscii); }

void BlevoxWindow::Command1_Click() { QApplication::exit(0); }

void BlevoxWindow::closeEvent(QCloseEvent* event)
{
    // Closing through the window manager ends the program as EXIT does,
    // notices and all.
    event->accept();
    Command1_Click();
}

void BlevoxWindow::ShowProblem(const QString& message) { notices.ShowFailure(message); }

}  // namespace blevox
