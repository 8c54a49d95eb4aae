#include "wrapped_label.hpp"

#include "text_wrap.hpp"

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace blevox {

namespace {

// Assistive technology sees the label as the static text it is.
QAccessibleInterface* LabelAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("blevox::WrappedLabel") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StaticText);
    return nullptr;
}

}  // namespace

WrappedLabel::WrappedLabel(const QString& text, const QFont& font, QWidget* parent)
    : QWidget(parent), text_(text)
{
    static const bool registered = (QAccessible::installFactory(LabelAccessible), true);
    (void)registered;
    setFont(font);
    // Runs of spaces place words on screen; read aloud they are noise.
    setAccessibleName(text.simplified());
}

void WrappedLabel::setText(const QString& text)
{
    text_ = text;
    linesWidth_ = -1;
    setAccessibleName(text.simplified());
    update();
}

const QStringList& WrappedLabel::lines() const
{
    if (width() != linesWidth_ || font() != linesFont_) {
        QFontMetricsF metrics(font());
        lines_ = WrapKeepingSpaces(text_, width(), [&](const QString& s) { return metrics.horizontalAdvance(s); });
        linesWidth_ = width();
        linesFont_ = font();
    }
    return lines_;
}

int WrappedLabel::heightForLines() const
{
    QFontMetricsF metrics(font());
    auto n = lines().size();
    return static_cast<int>(std::ceil(metrics.lineSpacing() * (n - 1) + metrics.height()));
}

void WrappedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    QFontMetricsF metrics(font());
    double baseline = metrics.ascent();
    for (const QString& line : lines()) {
        painter.drawText(QPointF(0, baseline), line);
        baseline += metrics.lineSpacing();
    }
}

}  // namespace blevox
