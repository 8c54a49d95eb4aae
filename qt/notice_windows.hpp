#pragma once
// The convert command's notices as Qt windows.

#include "notices.hpp"
#include "window_layouts.hpp"

#include <QDialog>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLineEdit;
class QPushButton;

namespace blevox {

class WrappedLabel;

// A notice with fixed texts and one OK button: no title bar, a thin fixed
// frame. OK (or Escape) only hides it, so it can be shown again.
class NoticeWindow : public QDialog {
    Q_OBJECT

public:
    NoticeWindow(const NoticeLayout& layout, QWidget* parent);

    QPushButton* Command1;
    std::vector<WrappedLabel*> labels;

protected:
    // Places the labels, anything under them, and OK, and sizes the window,
    // never taller than the screen.
    void LayOut(QWidget* belowLabels = nullptr);

private:
    void Command1_Click();

    NoticeLayout layout_;
};

// The failure notice: its words change with each failure, and can be
// selected and copied (Shift+Tab from OK, or the mouse). A path that would
// make it taller than the screen, or run on for many lines, is shown
// shortened in the middle, and in full in a read-only field ("Path") where
// it can be scrolled through, selected and copied.
class FailureNotice final : public NoticeWindow {
    Q_OBJECT

public:
    // path: the part of message that may be shortened, or empty.
    FailureNotice(const QString& message, const QString& path, QWidget* parent);

    QLineEdit* Path = nullptr;  // only when the path is shortened
};

// The wait notice: a plain frame whose caption is the whole message.
class WaitWindow : public QWidget {
    Q_OBJECT

public:
    explicit WaitWindow(QWidget* parent);
};

// The convert command's notices as real windows, each made on first show
// and kept until the program ends. Hiding the wait notice takes effect once
// the next notice is up, or at the next turn of the event loop, so that the
// focus goes from one notice straight to the next.
class WindowNotices final : public Notices {
public:
    explicit WindowNotices(QWidget* owner) : owner_(owner) {}

    void Show(Notice notice) override;
    void Hide(Notice notice) override;
    void ShowFailure(const QString& message, const QString& path = QString());
    void ShowFailure(const FailureReport& report) override;

    // The window of a notice, or null before its first show.
    QWidget* Window(Notice notice) const { return windows_[static_cast<int>(notice)]; }
    QWidget* FailureWindow() const { return failure_; }

private:
    QWidget* Create(Notice notice);
    void Present(QWidget* window, bool first);
    void HideWaitNotice();

    QWidget* owner_;
    QWidget* windows_[4] = {};
    FailureNotice* failure_ = nullptr;
    bool waitGoing_ = false;  // hidden, as far as the convert command knows
    QObject pending_;         // what is left to do dies with the notices
};

// Shows the window at the centre of its screen.
void CentreOnScreen(QWidget* window);

// path with its middle replaced by "…", keeping its start and more of its
// end (the file's own name) so that keep(result) holds; the shortest form
// is "…" and the last few characters.
QString ShortenedPath(const QString& path, const std::function<bool(const QString&)>& keep);

}  // namespace blevox
