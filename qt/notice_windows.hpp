#pragma once

#include "notices.hpp"

#include <QDialog>
#include <QString>
#include <QWidget>

#include <vector>

class QPushButton;

namespace blevox {

class WrappedLabel;

struct LabelLayout {
    const char* name;
    int left, top, width, height;  // twips; a height of 0 fits the text
    double points;
    QString text;
};

struct NoticeLayout {
    int width, height;  // client area in twips; a height of 0 fits the labels
    int okLeft, okTop, okWidth, okHeight;  // okTop of 0: under the labels
    double okPoints;
    std::vector<LabelLayout> labels;
};

NoticeLayout HighLayout();
NoticeLayout NobmpLayout();
NoticeLayout TxtdunLayout();
NoticeLayout FailureLayout(const QString& message);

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
    void ShowFailure(const std::string& message) override { ShowFailure(QString::fromStdString(message)); }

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
