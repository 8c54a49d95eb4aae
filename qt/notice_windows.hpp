#pragma once

#include "notices.hpp"
#include "window_layouts.hpp"

#include <QDialog>
#include <QString>
#include <QWidget>

#include <vector>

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

private:
    void Command1_Click();
};

// The wait notice: a plain frame whose caption is the whole message.
class WaitWindow : public QWidget {
    Q_OBJECT

public:
    explicit WaitWindow(QWidget* parent);
};

// The convert command's notices as real windows, each made on first show
// and kept until the program ends.
class WindowNotices final : public Notices {
public:
    explicit WindowNotices(QWidget* owner) : owner_(owner) {}

    void Show(Notice notice) override;
    void Hide(Notice notice) override;
    void ShowFailure(const QString& message);
    void ShowFailure(const FailureReport& report) override;

    // The window of a notice, or null before its first show.
    QWidget* Window(Notice notice) const { return windows_[static_cast<int>(notice)]; }
    QWidget* FailureWindow() const { return failure_; }

private:
    QWidget* Create(Notice notice);
    void Present(QWidget* window, bool first);

    QWidget* owner_;
    QWidget* windows_[4] = {};
    NoticeWindow* failure_ = nullptr;
};

const char* NoticeName(Notice notice);

// Shows the window at the centre of its screen.
void CentreOnScreen(QWidget* window);

}  // namespace blevox
