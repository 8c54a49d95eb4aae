#include "notice_windows.hpp"

#include "convert_file.hpp"

#include "pixels.hpp"
#include "window_frame.hpp"
#include "ui_font.hpp"
#include "wrapped_label.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <memory>

namespace blevox {
namespace {

// Room left on the screen for a notice's frame, which the window manager
// adds around it.
constexpr int kFrameAllowance = 32;
// The most lines a path may add to the failure notice before it is
// shortened.
constexpr int kPathLines = 6;

int LinesOf(const WrappedLabel& label) { return int(label.lines().size()); }

// The wait notice is a plain window, which the toolkit would present as a
// nameless part of something else: it is an alert.
QAccessibleInterface* WaitAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(WaitWindow::staticMetaObject.className()) && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
    return nullptr;
}

}  // namespace

NoticeWindow::NoticeWindow(const NoticeLayout& layout, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint), layout_(layout)
{
    setWindowTitle(QString());
    for (const ControlLayout& l : layout.labels) {
        auto* label = new WrappedLabel(QString::fromStdString(l.text), UiFont(l.points), this);
        label->setObjectName(l.name);
        labels.push_back(label);
    }

    Command1 = new QPushButton(QString::fromStdString(layout.ok.text), this);
    Command1->setObjectName(layout.ok.name);
    Command1->setFont(UiFont(layout.ok.points));
    Command1->setDefault(true);
    connect(Command1, &QPushButton::clicked, this, &NoticeWindow::Command1_Click);
    LayOut();
    Command1->setFocus();

    // The notice has no title: its first text names it for assistive
    // technology, and all of its texts describe it.
    QStringList texts;
    for (WrappedLabel* label : labels) texts << label->accessibleName();
    if (!texts.isEmpty()) setAccessibleName(texts.first());
    setAccessibleDescription(texts.join(QLatin1Char(' ')));
}

void NoticeWindow::LayOut(QWidget* belowLabels)
{
    const NoticeLayout& layout = layout_;
    int bottom = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const ControlLayout& l = layout.labels[i];
        WrappedLabel* label = labels[i];
        label->setGeometry(PixelRect(l.left, l.top, l.width, std::max(l.height, 15), *this));
        if (l.height == 0) label->resize(label->width(), label->heightForLines());
        bottom = std::max(bottom, label->geometry().bottom());
    }
    if (belowLabels) {
        const QRect first = labels.front()->geometry();
        belowLabels->setGeometry(first.left(), bottom + Pixels(120, *this), first.width(), belowLabels->sizeHint().height());
        bottom = belowLabels->geometry().bottom();
    }

    QRect ok = PixelRect(layout.ok.left, layout.ok.top, layout.ok.width, layout.ok.height, *this);
    if (layout.ok.top == 0) ok.moveTop(bottom + Pixels(240, *this));
    Command1->setGeometry(ok);

    int height = layout.height ? Pixels(layout.height, *this) : ok.bottom() + Pixels(180, *this);
    if (QScreen* screen = this->screen()) height = std::min(height, screen->availableGeometry().height() - kFrameAllowance);
    setFixedSize(Pixels(layout.width, *this), height);
}

void NoticeWindow::Command1_Click() { hide(); }

WaitWindow::WaitWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    // Before the caption is set, which is already news to a screen reader.
    static const bool alert = (QAccessible::installFactory(WaitAccessible), true);
    (void)alert;
    const WaitLayout layout = TexpwtLayout();
    setWindowTitle(QString::fromStdString(layout.caption));
    // Its words are only in the caption, which the window manager draws.
    setAccessibleName(windowTitle().simplified());
    setAccessibleDescription(windowTitle().simplified());
    // The caption is the message; the client area is as near nothing as
    // the window system allows.
    setMinimumSize(0, 0);
    resize(Pixels(layout.width, *this), 1);
}

FailureNotice::FailureNotice(const QString& message, const QString& path, QWidget* parent)
    : NoticeWindow(FailureLayout(message.toStdString()), parent)
{
    setAccessibleName(message.section(QLatin1Char('\n'), 0, 0).simplified());
    setAccessibleDescription(message.simplified());
    // Its words are for passing on: they can be selected and copied,
    // while the focus stays on OK until the user moves it.
    labels.front()->setSelectable(true);
    labels.front()->setWholeText(message);
    const qsizetype at = path.isEmpty() ? -1 : message.indexOf(path);
    if (at < 0) return;

    // Everything but the label's lines has a fixed height: what the screen
    // has left over is what the lines may take, and the path gets at most
    // kPathLines of them.
    WrappedLabel* label = labels.front();
    const QString before = message.left(at), after = message.mid(at + path.size());
    auto field = std::make_unique<QLineEdit>(path);
    field->setFont(label->font());
    const int fixed = label->geometry().top() + Command1->geometry().bottom() - label->geometry().bottom() +
                      Pixels(180, *this) + field->sizeHint().height() + Pixels(120, *this);
    const int available = screen() ? screen()->availableGeometry().height() - kFrameAllowance : 0;
    QFontMetricsF metrics(label->font());
    const int screenLines = 1 + int((available - fixed - metrics.height()) / metrics.lineSpacing());
    label->setText(before + after);
    const int maxLines = std::max(1, std::min(screenLines, LinesOf(*label) + kPathLines));
    label->setText(message);
    if (LinesOf(*label) <= maxLines) return;

    label->setText(before + ShortenedPath(path, [&](const QString& shown) {
                       label->setText(before + shown + after);
                       return LinesOf(*label) <= maxLines;
                   }) + after);
    label->setAccessibleName(message.simplified());

    Path = field.release();
    Path->setParent(this);
    Path->setObjectName(kPathFieldName);
    Path->setReadOnly(true);
    Path->setAccessibleName(QString::fromUtf8(kPathFieldName));
    // The file's own name, at the end, is what the user looks for first.
    Path->setCursorPosition(int(path.size()));
    setTabOrder(Path, Command1);
    LayOut(Path);
    Command1->setFocus();
}

QString ShortenedPath(const QString& path, const std::function<bool(const QString&)>& keep)
{
    static const QString ellipsis = QStringLiteral("\u2026");
    // Cut at separators where the kept parts hold one, so whole folder
    // names stay on either side.
    auto shortened = [&](qsizetype kept) {
        qsizetype head = kept / 3, tail = path.size() - (kept - head);
        if (qsizetype cut = path.lastIndexOf(QLatin1Char('/'), head - 1); cut > 0) head = cut + 1;
        if (qsizetype cut = path.indexOf(QLatin1Char('/'), tail); cut >= 0) tail = cut;
        return path.left(head) + ellipsis + path.mid(tail);
    };
    // The most characters of the path that can stay, found by halving.
    qsizetype good = std::min<qsizetype>(8, path.size()), bad = path.size();
    while (bad - good > 1) {
        qsizetype middle = good + (bad - good) / 2;
        if (keep(shortened(middle))) good = middle;
        else bad = middle;
    }
    return shortened(good);
}

void CentreOnScreen(QWidget* window)
{
    QScreen* screen = window->screen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

QWidget* WindowNotices::Create(Notice notice)
{
    switch (notice) {
    case Notice::high: return new NoticeWindow(HighLayout(), owner_);
    case Notice::nobmp: return new NoticeWindow(NobmpLayout(), owner_);
    case Notice::txtdun: return new NoticeWindow(TxtdunLayout(), owner_);
    case Notice::texpwt: return new WaitWindow(owner_);
    }
    return nullptr;
}

void WindowNotices::Present(QWidget* window, bool first)
{
    if (first) CentreOnScreen(window);
    window->show();
    // The wait notice keeps the ordinary frame: its caption is its message.
    if (qobject_cast<NoticeWindow*>(window)) ApplyFrame(window, FrameKind::BorderOnly);
    window->raise();
    window->activateWindow();
    // Only now that the next notice holds the focus: had the wait notice
    // gone first, the window manager would hand the focus back to the main
    // window for a moment, and a screen reader would read the file list
    // before the notice.
    if (window != windows_[int(Notice::texpwt)]) HideWaitNotice();
}

void WindowNotices::HideWaitNotice()
{
    if (!waitGoing_) return;
    waitGoing_ = false;
    if (QWidget* wait = windows_[int(Notice::texpwt)]) wait->hide();
}

void WindowNotices::Show(Notice notice)
{
    QWidget*& window = windows_[static_cast<int>(notice)];
    bool first = window == nullptr;
    if (first) {
        window = Create(notice);
        window->setObjectName(NoticeName(notice));
    }
    if (notice == Notice::texpwt) waitGoing_ = false;
    Present(window, first);

    if (notice == Notice::texpwt) {
        // Screen readers announce an alert at once, whether or not the
        // window manager gives the notice the focus.
        QAccessibleEvent alert(window, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
        // The scan that follows does not return to the event loop, so let the
        // window appear and paint now, without handling anything the user does.
        QElapsedTimer waited;
        waited.start();
        do {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        } while (!(window->windowHandle() && window->windowHandle()->isExposed()) && waited.elapsed() < 500);
        window->repaint();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    }
}

void WindowNotices::Hide(Notice notice)
{
    QWidget* window = windows_[static_cast<int>(notice)];
    if (!window) return;
    if (notice != Notice::texpwt || !window->isVisible()) {
        window->hide();
        return;
    }
    // The outcome notice follows at once and takes the wait notice down
    // with it; should none follow, it goes at the next turn of the event
    // loop.
    waitGoing_ = true;
    QTimer::singleShot(0, &pending_, [this] { HideWaitNotice(); });
}

void WindowNotices::ShowFailure(const FailureReport& report)
{
    ShowFailure(QString::fromStdString(report.Text()), QString::fromStdString(report.path));
}

void WindowNotices::ShowFailure(const QString& message, const QString& path)
{
    // Unlike the other notices its words change, so it is rebuilt each time
    // at the same place.
    bool first = failure_ == nullptr;
    QPoint at = first ? QPoint() : failure_->pos();
    delete failure_;
    failure_ = new FailureNotice(message, path, owner_);
    failure_->setObjectName(kFailureNoticeName);
    if (!first) failure_->move(at);
    Present(failure_, first);
}

}  // namespace blevox
