#include "blevox_window.hpp"

#include "file_chooser.hpp"
#include "paths.hpp"
#include "pixels.hpp"
#include "push_button.hpp"
#include "window_frame.hpp"
#include "ui_font.hpp"
#include "window_layouts.hpp"
#include "wrapped_label.hpp"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QWindow>

namespace blevox {
namespace {

void Place(QWidget* control, const ControlLayout& layout)
{
    control->setObjectName(layout.name);
    control->setGeometry(PixelRect(layout.left, layout.top, layout.width, layout.height, *control->parentWidget()));
    if (layout.accessibleName) control->setAccessibleName(QString::fromUtf8(layout.accessibleName));
}

// The main window is a plain widget, which the toolkit would present as a
// nameless part of something else: it is the program's frame.
class FrameInterface final : public QAccessibleWidget {
public:
    explicit FrameInterface(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

    // Active while its own window has the keyboard focus. The toolkit
    // reports a frame's activation as it reads this state when its window
    // loses the focus, at a moment the window still counts as active for
    // widgets: a screen reader would hear the frame come to the front just
    // as a notice takes its place.
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.active = widget()->windowHandle() && QGuiApplication::focusWindow() == widget()->windowHandle();
        return s;
    }
};

QAccessibleInterface* WindowAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(BlevoxWindow::staticMetaObject.className()) && object->isWidgetType())
        return new FrameInterface(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

BlevoxWindow::BlevoxWindow(FileSystem& system, Fill fill)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      notices(this),
      command(notices, system),
      system_(system)
{
    static const bool framed = (QAccessible::installFactory(WindowAccessible), true);
    (void)framed;
    command.SetRunner(&runner);
    changed_.setSingleShot(true);
    connect(&changed_, &QTimer::timeout, this, &BlevoxWindow::Refresh);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!changed_.isActive()) changed_.start(pace_.DelayMs());
    });
    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(refresh, &QShortcut::activated, this, &BlevoxWindow::Refresh);
    const MainWindowLayout layout = MainLayout();
    setObjectName("BLEVOX");
    setWindowTitle(QString::fromStdString(layout.caption));
    setFixedSize(PixelSize(layout.width, layout.height, *this));
    CentreOnScreen(this);
    if (fill == Fill::AtOnce) {
        BuildControls();
        OpenStartFolder();
    }
}

void BlevoxWindow::BuildControls()
{
    const MainWindowLayout layout = MainLayout();
    Drive1 = new DriveBox(this);
    Place(Drive1, layout.drives);
    // On Linux a drop-down list's name is the entry it shows, which is how
    // the toolkit and screen readers read its value; what the list is for
    // comes from the label it is the buddy of. This one is never shown.
    auto* driveName = new QLabel(Drive1->accessibleName(), this);
    driveName->setBuddy(Drive1);
    driveName->hide();

    Dir1 = new FolderList(system_, this);
    Place(Dir1, layout.folders);

    File1 = new FileList(system_, this);
    Place(File1, layout.files);

    Command1 = new PushButton(QString::fromStdString(layout.exit.text), this);
    Command1->setFont(UiFont(layout.exit.points));
    Command1->setAutoDefault(false);
    Place(Command1, layout.exit);

    Label1 = new WrappedLabel(QString::fromStdString(layout.label.text), UiFont(layout.label.points), this);
    Place(Label1, layout.label);
    // The instructions belong to the list they are about.
    File1->setAccessibleDescription(Label1->accessibleName());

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

    // Controls made after the window is shown are shown by hand, and only
    // a shown control takes the focus.
    if (isVisible())
        for (QWidget* control : std::initializer_list<QWidget*>{Drive1, Dir1, File1, Command1, Label1}) control->show();
    Dir1->setFocus();
}

void BlevoxWindow::OpenStartFolder()
{
    // Start where the process was started, nothing selected.
    filled_ = true;
    const QString start = QDir::currentPath();
    Drive1->fill();
    Drive1->setDrive(DriveOf(start));
    if (!Dir1->setPath(start)) Dir1->setPath(QDir::rootPath());
}

void BlevoxWindow::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    if (!visible) return;
    // This also sends the map request on its way, before the lists fill.
    ApplyFrame(this, FrameKind::TitleNoButtons);
    if (!Drive1) BuildControls();
    if (!filled_) OpenStartFolder();
}

void BlevoxWindow::Drive1_Change()
{
    QString error;
    const QString previous = DriveOf(Dir1->path());
    if (!Dir1->setPath(Drive1->drive(), &error)) {
        ShowProblem(QString::fromStdString(UnreadableDriveText(Drive1->drive().toStdString(), error.toStdString())),
                    Drive1->drive());
        Drive1->setDrive(previous);
    }
}

void BlevoxWindow::Dir1_Change()
{
    File1->setPath(Dir1->path());
    Watch(Dir1->path());
}

void BlevoxWindow::Watch(const QString& folder)
{
    changed_.stop();
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
    watcher_.addPath(folder);
}

void BlevoxWindow::Refresh()
{
    if (!Dir1) return;
    changed_.stop();
    // The conversion keeps the window painting, timers and all; what it
    // shows must not move under the user until the outcome is up.
    if (converting_ || runner.running()) {
        putOff_ = true;
        return;
    }
    QElapsedTimer took;
    took.start();
    Dir1->refresh();
    File1->refresh();
    // A folder made again after it went is watched again.
    if (!watcher_.directories().contains(Dir1->path())) watcher_.addPath(Dir1->path());
    pace_.Took(int(took.elapsed()));
}

void BlevoxWindow::RefreshIfPutOff()
{
    if (!putOff_) return;
    putOff_ = false;
    Refresh();
}

void BlevoxWindow::File1_Click()
{
    // File names are bytes to the system: the list keeps them as listed.
    command.selectedFile = JoinPath(QFile::encodeName(File1->path()).toStdString(), File1->fileNameBytes());
}

// A double-click before anything was ever selected gets the same prompt as
// Enter does.
void BlevoxWindow::File1_DblClick()
{
    converting_ = true;
    command.ConvertRequested();
    converting_ = false;
    RefreshIfPutOff();
}

void BlevoxWindow::File1_KeyPress(int keyAscii)
{
    converting_ = true;
    command.File1_KeyPress(keyAscii);
    converting_ = false;
    RefreshIfPutOff();
}

void BlevoxWindow::Command1_Click() { QApplication::exit(0); }

void BlevoxWindow::closeEvent(QCloseEvent* event)
{
    // Closing through the window manager ends the program as EXIT does,
    // notices and all.
    event->accept();
    Command1_Click();
}

void BlevoxWindow::ShowProblem(const QString& message, const QString& path) { notices.ShowFailure(message, path); }

}  // namespace blevox
