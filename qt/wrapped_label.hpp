#pragma once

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
    // The lines as drawn in the label's current width.
    QStringList lines() const;
    // Height the lines need, for labels that size themselves to their text.
    int heightForLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

}  // namespace blevox
