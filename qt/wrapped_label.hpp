#pragma once
// A Qt label that breaks its text as the layouts mean it.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

namespace blevox {

// A left-aligned label that wraps at word boundaries and keeps the runs of
// spaces its text uses to place words. A selectable one lets its text be
// selected by mouse (drag, double-click for a word) and by keyboard once
// Tab reaches it (Ctrl+A, Shift with the arrows, Home and End), and copies
// it with Ctrl+C or its menu; a mouse selection is also the X primary
// selection. Keys it does not use (Enter, Escape, Tab) go on to its window.
class WrappedLabel : public QWidget {
    Q_OBJECT

public:
    WrappedLabel(const QString& text, const QFont& font, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    // The lines as drawn in the label's current width; wrapped once per
    // width and font, not on every paint.
    const QStringList& lines() const;
    // Height the lines need, for labels that size themselves to their text.
    int heightForLines() const;

    void setSelectable(bool selectable);
    // What copying the whole text gives, where the text shows part of it
    // shortened (a long path with "…"); the text itself unless set.
    void setWholeText(const QString& whole) { whole_ = whole; }
    QString selectedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int OffsetAt(QPointF point) const;  // the text offset nearest a point
    void Select(int anchor, int cursor);
    void Copy() const;

    QString text_, whole_;
    mutable QStringList lines_;
    mutable std::vector<int> starts_;  // where each line starts in text_
    mutable int linesWidth_ = -1;
    mutable QFont linesFont_;
    bool selectable_ = false;
    int anchor_ = 0, cursor_ = 0;  // the selection, as text offsets
};

}  // namespace blevox
