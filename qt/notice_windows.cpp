#include "notice_windows.hpp"

#include "convert_file.hpp"

#include "twips.hpp"
#include "window_frame.hpp"
#include "ui_font.hpp"
#include "wrapped_label.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace blevox {

NoticeWindow::NoticeWindow(const NoticeLayout& layout, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint)
{
    setWindowTitle(QString());
    int bottom = 0;
    for (const ControlLayout& l : layout.labels) {
        auto* label = new WrappedLabel(QString::fromStdString(l.text), UiFont(l.points), this);
        label->setObjectName(l.name);
        label->setGeometry(TwipsRect(l.left, l.top, l.width, std::max(l.height, 15), *this));
        if (l.height == 0) label->resize(label->width(), label->heightForLines());
        bottom = std::max(bottom, label->geometry().bottom());
        labels.push_back(label);
    }

    Command1 = new QPushButton(QString::fromStdString(layout.ok.text), this);
    Command1->setObjectName(layout.ok.name);
    Command1->setFont(UiFont(layout.ok.points));
    Command1->setDefault(true);
    QRect ok = TwipsRect(layout.ok.left, layout.ok.top, layout.ok.width, layout.ok.height, *this);
    if (layout.ok.top == 0) ok.moveTop(bottom + Twips(240, *this));
    Command1->setGeometry(ok);
    connect(Command1, &QPushButton::clicked, this, &NoticeWindow::Command1_Click);

    int height = layout.height ? Twips(layout.height, *this) : ok.bottom() + Twips(180, *this);
    setFixedSize(Twips(layout.width, *this), height);
    Command1->setFocus();
}

void NoticeWindow::Command1_Click() { hide(); }

WaitWindow::WaitWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    const WaitLayout layout = TexpwtLayout();
    setWindowTitle(QString::fromStdString(layout.caption));
    // The caption is the message; the client area is as near nothing as
    // the window system allows.
    setMinimumSize(0, 0);
    resize(Twips(layout.width, *this), 1);
}

void CentreOnScreen(QWidget* window)
{
    QScreen* screen = window->screen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

const char* NoticeName(Notice notice)
{
    switch (notice) {
    case Notice::high: return "high";
    case Notice::texpwt: return "texpwt";
    case Notice::nobmp: return "nobmp";
    case Notice::txtdun: return "txtdun";
    }
    return "notice";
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
}

void WindowNotices::Show(Notice notice)
{
    QWidget*& window = windows_[static_cast<int>(notice)];
    bool first = window == nullptr;
    if (first) {
        window = Create(notice);
        window->setObjectName(NoticeName(notice));
    }
    Present(window, first);

    if (notice == Notice::texpwt) {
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
    if (QWidget* window = windows_[static_cast<int>(notice)]) window->hide();
}

void WindowNotices::ShowFailure(const FailureReport& report) { ShowFailure(QString::fromStdString(report.Text())); }

void WindowNotices::ShowFailure(const QString& message)
{
    // Unlike the other notices its words change, so it is rebuilt each time
    // at the same place.
    bool first = failure_ == nullptr;
    QPoint at = first ? QPoint() : failure_->pos();
    delete failure_;
    failure_ = new NoticeWindow(FailureLayout(message.toStdString()), owner_);
    failure_->setObjectName("failure");
    if (!first) failure_->move(at);
    Present(failure_, first);
}

}  // namespace blevox
