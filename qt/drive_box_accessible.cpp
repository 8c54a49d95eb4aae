#include "drive_box_accessible.hpp"

#include "file_chooser.hpp"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QKeySequence>

namespace blevox {
namespace {

// As the toolkit's drop-down list, but for the name: the popup list is its
// one child, it opens and closes by the same actions, and it says whether
// it is open.
class DriveBoxInterface final : public QAccessibleWidget {
public:
    explicit DriveBoxInterface(DriveBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Value: return box()->currentText();
        case QAccessible::Accelerator: return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
        default: return QAccessibleWidget::text(t);
        }
    }

    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() == box()->view() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = box()->view()->isVisible();
        s.collapsed = !s.expanded;
        return s;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name != showMenuAction() && name != pressAction()) return QAccessibleWidget::doAction(name);
        if (box()->view()->isVisible()) box()->hidePopup();
        else box()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    DriveBox* box() const { return static_cast<DriveBox*>(widget()); }
};

}  // namespace

QAccessibleInterface* DriveBoxAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(DriveBox::staticMetaObject.className()))
        if (auto* box = qobject_cast<DriveBox*>(object)) return new DriveBoxInterface(box);
    return nullptr;
}

}  // namespace blevox
