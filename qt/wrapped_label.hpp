#pragma once
// A Qt label that breaks its text as the layouts mean it.

#include <QString>
#include <QStringList>
#include <QWidget>

namespace blevox {

// A left-aligned label that wraps at word boundaries and keeps the runs of
// spaces its text uses to place words.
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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    mutable QStringList lines_;
    mutable int linesWidth_ = -1;
    mutable QFont linesFont_;
};

}  // namespace blevox
