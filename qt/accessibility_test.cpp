#include "standard_streams.hpp"
#include "blevox_window.hpp"
#include "convert_file.hpp"
#include "file_chooser.hpp"
#include "notice_windows.hpp"
#include "wrapped_label.hpp"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>

using namespace blevox;

namespace {

QAccessibleInterface* Accessible(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (!iface) qFatal("no accessible interface for %s", qPrintable(object->objectName()));
    return iface;
}

QString Name(QObject* object) { return Accessible(object)->text(QAccessible::Name); }

// The names of a list's entries as assistive technology reads them.
QStringList EntryNames(QWidget* list)
{
    QStringList names;
    QAccessibleInterface* iface = Accessible(list);
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (child && child->role() == QAccessible::ListItem) names << child->text(QAccessible::Name);
    }
    return names;
}

// The static texts directly inside a window, as assistive technology reads them.
QStringList Texts(QWidget* window)
{
    QStringList texts;
    QAccessibleInterface* iface = Accessible(window);
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (child->role() == QAccessible::StaticText) texts << child->text(QAccessible::Name);
    }
    return texts;
}

// A control by its window and its own name: "txtdun/Command1".
QString Where(QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    return widget ? widget->window()->objectName() + '/' + widget->objectName() : QStringLiteral("?");
}

// What the toolkit tells assistive technology, as it tells it. Only while
// accessibility is active, which it is on a desktop session with the
// accessibility bus (desktop_session.sh), not on the offscreen platform.
struct Heard {
    QAccessible::Event type;
    QObject* object;
    bool visible;  // the object, when it was told
    bool active;   // what its interface said of itself then
};
QList<Heard>* heard = nullptr;

void Record(QAccessibleEvent* event)
{
    if (!heard) return;
    QAccessibleInterface* iface = event->accessibleInterface();
    auto* widget = qobject_cast<QWidget*>(event->object());
    heard->append({event->type(), event->object(), widget && widget->isVisible(), iface && iface->state().active});
}

// Listens for as long as it lives.
class Listener {
public:
    Listener()
    {
        heard = &events;
        QAccessible::installUpdateHandler(Record);
    }
    ~Listener()
    {
        QAccessible::installUpdateHandler(nullptr);
        heard = nullptr;
    }
    QList<Heard> events;
};

constexpr const char* kNeedsDesktop = "accessibility is not active here: ctest runs this under desktop_session.sh";

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void controlsHaveNames();
    void folderEntriesAreReadWithoutIndent();
    void noticesSayTheirTexts_data();
    void noticesSayTheirTexts();
    void waitNoticeSaysItsWords();
    void failureNoticeSaysFileAndReason();
    void listsShowWhereTheFocusIs();
    void waitNoticeIsAnnouncedAsAnAlert();
    void focusGoesFromTheListStraightToTheNotice();

private:
    QTemporaryDir dir;
    QString models;
};

void AccessibilityTest::initTestCase()
{
    // On the desktop session the toolkit joins the accessibility bus a
    // moment after it starts; the tests that need it must not be skipped
    // there for being early.
    if (qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
}

void AccessibilityTest::init()
{
    models = dir.path() + "/models";
    QDir(models).removeRecursively();
    QVERIFY(QDir().mkpath(models + "/sub"));
    QVERIFY(QDir().mkpath(models + "/Other"));
    for (const char* name : {"gear.mdl", "WING.MDL"}) {
        QFile f(models + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QDir::setCurrent(models);
}

void AccessibilityTest::controlsHaveNames()
{
    BlevoxWindow w(SystemFileSystem());
    QCOMPARE(Accessible(&w)->role(), QAccessible::Window);
    QCOMPARE(Name(&w), QString("BLEVOX - Converts FSFS/AF99 MDLs for BMP Textures"));
    struct Case {
        QWidget* control;
        QAccessible::Role role;
        const char* name;
    };
    for (const Case& c : {Case{w.Dir1, QAccessible::List, "Folders"}, Case{w.File1, QAccessible::List, "MDL files"},
                          Case{w.Command1, QAccessible::Button, "Exit"}}) {
        QCOMPARE(Accessible(c.control)->role(), c.role);
        QCOMPARE(Name(c.control), QString(c.name));
    }
    // A drop-down list is named by the label it is the buddy of, and says
    // which volume it shows as its value, which on Linux is also the name
    // screen readers read its value from.
    QAccessibleInterface* drive = Accessible(w.Drive1);
    QCOMPARE(drive->role(), QAccessible::ComboBox);
    QCOMPARE(drive->text(QAccessible::Value), DriveOf(models));
    QCOMPARE(Name(w.Drive1), DriveOf(models));
    QStringList labels;
    for (const auto& relation : drive->relations(QAccessible::Label)) labels << relation.first->text(QAccessible::Name);
    QCOMPARE(labels, QStringList{"Drive"});
    QCOMPARE(Accessible(w.File1)->text(QAccessible::Description),
             QString("Highlight the desired MDL file, then Double-Click it or press Enter."));
    QCOMPARE(Accessible(w.Label1)->role(), QAccessible::StaticText);
    QCOMPARE(Name(w.Label1), QString("Highlight the desired MDL file, then Double-Click it or press Enter."));
    QCOMPARE(EntryNames(w.File1), (QStringList{"gear.mdl", "WING.MDL"}));
}

void AccessibilityTest::folderEntriesAreReadWithoutIndent()
{
    BlevoxWindow w(SystemFileSystem());
    QStringList expected{"/"};
    expected << models.split('/', Qt::SkipEmptyParts) << "Other" << "sub";
    QCOMPARE(EntryNames(w.Dir1), expected);
    // Still drawn indented: deeper entries start further right.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QImage shown = w.Dir1->viewport()->grab().toImage();
    // Where the text starts: the first ink after the folder icon and the
    // gap that follows it.
    auto firstInk = [&](int row) {
        const QRect r = w.Dir1->visualItemRect(w.Dir1->item(row));
        const qreal dpr = shown.devicePixelRatio();
        auto inkAt = [&](int x) {
            for (int y = r.top(); y <= r.bottom(); ++y)
                if (qGray(shown.pixel(int(x * dpr), int(y * dpr))) < 128) return true;
            return false;
        };
        bool icon = false, gap = false;
        for (int x = r.left(); x < r.right(); ++x) {
            const bool ink = inkAt(x);
            if (!icon) icon = ink;
            else if (!gap) gap = !ink;
            else if (ink) return x;
        }
        return -1;
    };
    const int root = firstInk(0), child = firstInk(1), grandchild = firstInk(2);
    QVERIFY2(root > 0 && child > root && grandchild > child,
             qPrintable(QString("%1 %2 %3").arg(root).arg(child).arg(grandchild)));
    // And as tall as an entry with the style's own folder picture.
    QListWidget plain;
    new QListWidgetItem(plain.style()->standardIcon(QStyle::SP_DirOpenIcon), "x", &plain);
    QCOMPARE(w.Dir1->visualItemRect(w.Dir1->item(0)).height(), plain.sizeHintForRow(0));
}

void AccessibilityTest::noticesSayTheirTexts_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("high") << int(Notice::high) << "PLEASE HIGHLIGHT A FILE." << QStringList{"PLEASE HIGHLIGHT A FILE."};
    QTest::newRow("nobmp") << int(Notice::nobmp) << "No .*AF files were found." << QStringList{"No .*AF files were found."};
    QTest::newRow("txtdun") << int(Notice::txtdun) << "Texture reference names have been changed to the following form:"
                            << QStringList{"Texture reference names have been changed to the following form:",
                                           "filename.0AF is now filenam0.BMP filename.1AF is now filenam1.BMP etc."};
}

void AccessibilityTest::noticesSayTheirTexts()
{
    QFETCH(int, which);
    QFETCH(QString, name);
    QFETCH(QStringList, texts);
    QWidget owner;
    WindowNotices notices(&owner);
    notices.Show(static_cast<Notice>(which));
    QWidget* window = notices.Window(static_cast<Notice>(which));
    QCOMPARE(Accessible(window)->role(), QAccessible::Dialog);
    QCOMPARE(Name(window), name);
    QCOMPARE(Accessible(window)->text(QAccessible::Description), texts.join(' '));
    QCOMPARE(Texts(window), texts);
}

void AccessibilityTest::waitNoticeSaysItsWords()
{
    QWidget owner;
    WindowNotices notices(&owner);
    notices.Show(Notice::texpwt);
    QWidget* wait = notices.Window(Notice::texpwt);
    QCOMPARE(Accessible(wait)->role(), QAccessible::AlertMessage);
    QCOMPARE(Name(wait), QString("PLEASE WAIT"));
    QCOMPARE(Accessible(wait)->text(QAccessible::Description), QString("PLEASE WAIT"));
}

void AccessibilityTest::failureNoticeSaysFileAndReason()
{
    QWidget owner;
    WindowNotices notices(&owner);
    ConversionOutcome outcome;
    outcome.path = "/m/locked.mdl";
    outcome.error = FileError::FromErrno(outcome.path, FileOperation::Open, EACCES);
    notices.ShowFailure(DescribeFailure(outcome));
    QWidget* failure = notices.FailureWindow();
    QCOMPARE(Accessible(failure)->role(), QAccessible::Dialog);
    QCOMPARE(Name(failure), QString("The file could not be converted."));
    const QString description = Accessible(failure)->text(QAccessible::Description);
    QVERIFY2(description.contains("/m/locked.mdl") && description.contains("Permission denied") &&
                 description.contains("The file was not changed."),
             qPrintable(description));
    QCOMPARE(Texts(failure).size(), 1);
    QCOMPARE(Texts(failure).first(), description);
}

void AccessibilityTest::listsShowWhereTheFocusIs()
{
    BlevoxWindow w(SystemFileSystem());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    for (QAbstractItemView* list : {static_cast<QAbstractItemView*>(w.Dir1), static_cast<QAbstractItemView*>(w.File1)}) {
        w.Command1->setFocus();
        QTRY_VERIFY(w.Command1->hasFocus());
        const QImage without = list->viewport()->grab().toImage();
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        const QImage with = list->viewport()->grab().toImage();
        QVERIFY2(with != without, qPrintable(list->objectName()));
    }
}

void AccessibilityTest::waitNoticeIsAnnouncedAsAnAlert()
{
    if (!QAccessible::isActive()) QSKIP(kNeedsDesktop);
    QWidget owner;
    WindowNotices notices(&owner);
    Listener listener;
    notices.Show(Notice::texpwt);
    QWidget* wait = notices.Window(Notice::texpwt);
    int alerts = 0;
    for (const Heard& h : listener.events) {
        if (h.type != QAccessible::Alert) continue;
        ++alerts;
        QCOMPARE(h.object, static_cast<QObject*>(wait));
        QVERIFY2(h.visible, "announced before it was up");
    }
    QCOMPARE(alerts, 1);
    // Shown again for the next file, announced again.
    notices.Hide(Notice::texpwt);
    QTRY_VERIFY(!wait->isVisible());
    listener.events.clear();
    notices.Show(Notice::texpwt);
    QCOMPARE(std::count_if(listener.events.begin(), listener.events.end(),
                           [](const Heard& h) { return h.type == QAccessible::Alert; }),
             1);
}

void AccessibilityTest::focusGoesFromTheListStraightToTheNotice()
{
    if (!QAccessible::isActive()) QSKIP(kNeedsDesktop);
    QFile model(models + "/gear.mdl");
    QVERIFY(model.open(QIODevice::WriteOnly));
    model.write("gear filename.0AF end");
    model.close();
    BlevoxWindow w(SystemFileSystem());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.File1->setFocus();
    QTRY_VERIFY(w.File1->hasFocus());
    QVERIFY(w.File1->select("gear.mdl"));

    Listener listener;
    QTest::keyClick(w.File1, Qt::Key_Return);
    auto* done = qobject_cast<NoticeWindow*>(w.notices.Window(Notice::txtdun));
    QVERIFY(done);
    QTRY_VERIFY(done->Command1->hasFocus());
    // Whatever the window manager still has to say about the focus.
    QTest::qWait(300);

    // Where the focus went, by window: the wait notice has nothing to take
    // it, so the next stop is OK, and the file list is not visited between.
    QStringList stops;
    for (const Heard& h : listener.events)
        if (h.type == QAccessible::Focus) stops << Where(h.object);
    QCOMPARE(stops, QStringList{"txtdun/Command1"});
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(done->Command1));
    // Nor is the main window said to come to the front while the notices
    // take its place.
    for (const Heard& h : listener.events)
        if (h.type == QAccessible::StateChanged && h.object == &w) QVERIFY2(!h.active, "the main window was said to be active");
}

// Before any test opens a file, as in the program itself.
static const bool kStreamsKept = blevox::KeepStandardStreamsOpen();

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
