#include "wrapped_label.hpp"

#include "text_wrap.hpp"

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>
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

bool IsSpace(QChar c) { return c.isSpace(); }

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
    anchor_ = cursor_ = 0;
    setAccessibleName(text.simplified());
    update();
}

void WrappedLabel::setSelectable(bool selectable)
{
    selectable_ = selectable;
    setFocusPolicy(selectable ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    setContextMenuPolicy(selectable ? Qt::DefaultContextMenu : Qt::NoContextMenu);
}

const QStringList& WrappedLabel::lines() const
{
    if (width() != linesWidth_ || font() != linesFont_) {
        QFontMetricsF metrics(font());
        lines_ = WrapKeepingSpaces(text_, width(), [&](const QString& s) { return metrics.horizontalAdvance(s); });
        linesWidth_ = width();
        linesFont_ = font();
        // Each line is the next run of the text, after at most the space
        // or line break that the break took.
        starts_.clear();
        qsizetype at = 0;
        for (const QString& line : lines_) {
            const qsizetype found = text_.indexOf(line, at);
            if (found >= 0) at = found;
            starts_.push_back(int(at));
            at += line.size();
        }
    }
    return lines_;
}

int WrappedLabel::heightForLines() const
{
    QFontMetricsF metrics(font());
    auto n = lines().size();
    return static_cast<int>(std::ceil(metrics.lineSpacing() * (n - 1) + metrics.height()));
}

QString WrappedLabel::selectedText() const
{
    const int from = std::min(anchor_, cursor_), to = std::max(anchor_, cursor_);
    if (from == 0 && to == text_.size() && !whole_.isEmpty()) return whole_;
    return text_.mid(from, to - from);
}

int WrappedLabel::OffsetAt(QPointF point) const
{
    const QStringList& shown = lines();
    QFontMetricsF metrics(font());
    const int row = std::clamp(int(point.y() / metrics.lineSpacing()), 0, int(shown.size()) - 1);
    const QString& line = shown[row];
    // The gap between two characters nearest the point.
    int best = 0;
    double bestDistance = std::abs(point.x());
    for (int i = 1; i <= line.size(); ++i) {
        const double distance = std::abs(metrics.horizontalAdvance(line.left(i)) - point.x());
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return starts_[std::size_t(row)] + best;
}

void WrappedLabel::Select(int anchor, int cursor)
{
    anchor_ = std::clamp(anchor, 0, int(text_.size()));
    cursor_ = std::clamp(cursor, 0, int(text_.size()));
    update();
}

void WrappedLabel::Copy() const
{
    const QString selected = selectedText();
    if (!selected.isEmpty()) QApplication::clipboard()->setText(selected);
}

void WrappedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QFontMetricsF metrics(font());
    const QStringList& shown = lines();
    const int from = std::min(anchor_, cursor_), to = std::max(anchor_, cursor_);
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    double top = 0;
    for (qsizetype i = 0; i < shown.size(); ++i, top += metrics.lineSpacing()) {
        const QString& line = shown[i];
        const QPointF baseline(0, top + metrics.ascent());
        const int start = starts_[std::size_t(i)];
        const int selFrom = std::clamp(from - start, 0, int(line.size()));
        const int selTo = std::clamp(to - start, 0, int(line.size()));
        painter.setPen(palette().color(QPalette::WindowText));
        if (selFrom >= selTo) {
            painter.drawText(baseline, line);
            continue;
        }
        const double left = metrics.horizontalAdvance(line.left(selFrom));
        const double right = metrics.horizontalAdvance(line.left(selTo));
        const QRectF selected(left, top, right - left, metrics.lineSpacing());
        painter.save();
        painter.setClipRegion(QRegion(rect()).subtracted(QRegion(selected.toAlignedRect())));
        painter.drawText(baseline, line);
        painter.setClipRect(selected);
        painter.fillRect(selected, palette().color(group, QPalette::Highlight));
        painter.setPen(palette().color(group, QPalette::HighlightedText));
        painter.drawText(baseline, line);
        painter.restore();
    }
    if (selectable_ && hasFocus()) {
        QStyleOptionFocusRect frame;
        frame.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
    }
}

void WrappedLabel::mousePressEvent(QMouseEvent* event)
{
    if (!selectable_ || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const int at = OffsetAt(event->position());
    Select(event->modifiers() & Qt::ShiftModifier ? anchor_ : at, at);
}

void WrappedLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (!selectable_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    Select(anchor_, OffsetAt(event->position()));
}

void WrappedLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!selectable_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    QClipboard* clipboard = QApplication::clipboard();
    if (clipboard->supportsSelection() && anchor_ != cursor_)
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void WrappedLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!selectable_ || event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    // The word under the pointer: everything between two spaces.
    int from = OffsetAt(event->position()), to = from;
    while (from > 0 && !IsSpace(text_[from - 1])) --from;
    while (to < text_.size() && !IsSpace(text_[to])) ++to;
    Select(from, to);
    QClipboard* clipboard = QApplication::clipboard();
    if (clipboard->supportsSelection() && from != to) clipboard->setText(selectedText(), QClipboard::Selection);
}

void WrappedLabel::keyPressEvent(QKeyEvent* event)
{
    if (!selectable_) return QWidget::keyPressEvent(event);
    const int end = int(text_.size());
    if (event->matches(QKeySequence::SelectAll)) Select(0, end);
    else if (event->matches(QKeySequence::Copy)) Copy();
    else if (event->matches(QKeySequence::SelectNextChar)) Select(anchor_, cursor_ + 1);
    else if (event->matches(QKeySequence::SelectPreviousChar)) Select(anchor_, cursor_ - 1);
    else if (event->matches(QKeySequence::SelectStartOfLine) || event->matches(QKeySequence::SelectStartOfDocument))
        Select(anchor_, 0);
    else if (event->matches(QKeySequence::SelectEndOfLine) || event->matches(QKeySequence::SelectEndOfDocument))
        Select(anchor_, end);
    else event->ignore();
}

void WrappedLabel::contextMenuEvent(QContextMenuEvent* event)
{
    if (!selectable_) return QWidget::contextMenuEvent(event);
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("&Copy"), this, &WrappedLabel::Copy);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(anchor_ != cursor_);
    QAction* all = menu.addAction(tr("Select All"), this, [this] { Select(0, int(text_.size())); });
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(event->globalPos());
}

void WrappedLabel::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void WrappedLabel::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

}  // namespace blevox
