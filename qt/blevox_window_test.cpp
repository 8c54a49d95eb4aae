#include "standard_streams.hpp"
#include "blevox_window.hpp"
#include "file_chooser.hpp"
#include "forwarding_file_system.hpp"
#include "reading_order.hpp"
#include "wrapped_label.hpp"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdio>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

using namespace blevox;

namespace {

void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool Visible(BlevoxWindow& w, Notice n) { return w.notices.Window(n) && w.notices.Window(n)->isVisible(); }

void Select(FileList* list, const QString& name) { QVERIFY2(list->select(name), qPrintable(name)); }

// The system's files, where every read of a file opened with OpenExisting
// waits until the test opens the gate: the test acts while a conversion is
// provably under way. The first read calls atFirstRead on the window's
// thread.
class GatedFileSystem final : public testing::ForwardingFileSystem {
public:
    std::function<void()> atFirstRead;

    void OpenGate()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Lock access) override
    {
        return std::make_unique<File>(*this, ForwardingFileSystem::OpenExisting(path, access));
    }

private:
    class File final : public testing::ForwardingFile {
    public:
        File(GatedFileSystem& gate, std::unique_ptr<RandomAccessFile> file) : ForwardingFile(std::move(file)), gate_(gate)
        {
        }
        void ReadAt(std::uint64_t offset, char* data, std::size_t n) override
        {
            gate_.Wait();
            ForwardingFile::ReadAt(offset, data, n);
        }

    private:
        GatedFileSystem& gate_;
    };

    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!announced_) {
            announced_ = true;
            QMetaObject::invokeMethod(qApp, atFirstRead, Qt::QueuedConnection);
        }
        // A window that never gets back to its event loop must fail the
        // test, not hang it.
        changed_.wait_for(lock, std::chrono::seconds(5), [this] { return open_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool announced_ = false;
};

// The system's files, but a folder listing leaves out one name until the
// test lets it show: a change no watcher of the folder hears of.
class HidingFileSystem final : public testing::ForwardingFileSystem {
public:
    std::string hidden;

    std::vector<FolderEntry> ListFolder(const std::string& path) override
    {
        std::vector<FolderEntry> entries = ForwardingFileSystem::ListFolder(path);
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const FolderEntry& e) { return e.name == hidden; }),
                      entries.end());
        return entries;
    }
};

// Counts the paint events a widget gets, and calls back on the first one.
class PaintWatch final : public QObject {
public:
    std::function<void()> atPaint;
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && paints++ == 0 && atPaint) atPaint();
        return false;
    }
};

}  // namespace

class BlevoxWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void startsInTheCurrentFolderWithNothingSelected();
    void tabOrderAndInitialFocus();
    void listsOnlyMdlFiles();
    void namesInTheUsersOrder_data();
    void namesInTheUsersOrder();
    void clickSetsTheSelectedFile();
    void enterConvertsTheSelectedFile();
    void arrowKeySelectsTheFirstFileThenEnterConverts();
    void doubleClickConverts();
    void enterAfterChangingFolderConvertsTheEarlierFile();
    void enterWithNothingEverSelectedOnlyPrompts();
    void otherKeysDoNothing();
    void onlyTheFocusedListShowsTheActiveSelection();
    void foldersOpenWithEnterAndDoubleClick();
    void unreadableFolderLeavesTheListsAlone();
    void drivePointsTheListsAtItsRoot();
    void unreadableDriveSaysSoAndLeavesTheListsAlone();
    void nonAsciiNamesConvert();
    void fileGoneSinceSelectedIsReportedNotRecreated();
    void exitWithNoticesUpEndsTheProgram();
    void closingTheWindowEndsTheProgram();
    void enterOnTheFocusedExitEndsTheProgram_data();
    void enterOnTheFocusedExitEndsTheProgram();
    void controlsCanWaitForTheFirstShow();
    void listsFollowTheFolder();
    void aBurstOfChangesIsReadOnce();
    void f5ReadsTheFolderAgain();
    void aChangeDuringAConversionShowsOnceItsNoticeIsUp();
    void inputDuringAConversionIsDropped_data();
    void inputDuringAConversionIsDropped();

private:
    QTemporaryDir dir;
    QString models;
};

void BlevoxWindowTest::init()
{
    QVERIFY(dir.isValid());
    models = dir.path() + "/models";
    QDir(models).removeRecursively();
    QVERIFY(QDir().mkpath(models + "/sub"));
    QVERIFY(QDir().mkpath(models + "/empty"));
    QVERIFY(QDir().mkpath(models + "/folder.mdl"));
    Write(models + "/gear.mdl", "gear filename.0AF end");
    Write(models + "/WING.MDL", "wing.1af");
    Write(models + "/Tail.Mdl", "nothing here");
    Write(models + "/.hidden.mdl", "x.0AF");
    Write(models + "/notes.txt", "x.0AF");
    Write(models + "/sub/deep.mdl", "deep.5AF");
    QDir::setCurrent(models);
}

void BlevoxWindowTest::startsInTheCurrentFolderWithNothingSelected()
{
    BlevoxWindow w(SystemFileSystem());
    QCOMPARE(w.Dir1->path(), models);
    QCOMPARE(w.File1->path(), models);
    QVERIFY(w.File1->fileName().isEmpty());
    QVERIFY(w.selectedFile().empty());
    QCOMPARE(w.windowTitle(), QString("BLEVOX - Converts FSFS/AF99 MDLs for BMP Textures"));
    QCOMPARE(w.Command1->text(), QString("EXIT"));
    QCOMPARE(w.Drive1->drive(), DriveOf(models));
    // Volumes that hold files, not the kernel's own.
    const QStringList drives = MountedDrives();
    QVERIFY(drives.contains("/"));
    QVERIFY(drives.contains(DriveOf(models)));
    for (const char* pseudo : {"/proc", "/sys", "/dev/pts", "/sys/fs/cgroup"}) QVERIFY(!drives.contains(pseudo));
    const int dpi = w.logicalDpiX();
    QCOMPARE(w.size(), QSize((5496 * dpi + 720) / 1440, (3912 * dpi + 720) / 1440));
    QCOMPARE(w.minimumSize(), w.maximumSize());
}

void BlevoxWindowTest::tabOrderAndInitialFocus()
{
    BlevoxWindow w(SystemFileSystem());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.Dir1));
    QList<QWidget*> order;
    QWidget* at = w.Dir1;
    for (int i = 0; i < 4; ++i, at = at->nextInFocusChain()) {
        while (!(at->focusPolicy() & Qt::TabFocus)) at = at->nextInFocusChain();
        order << at;
    }
    QCOMPARE(order, (QList<QWidget*>{w.Dir1, w.File1, w.Command1, w.Drive1}));
}

void BlevoxWindowTest::listsOnlyMdlFiles()
{
    // Any case of ".mdl", sorted by name; no hidden file, no folder, no other type.
    QCOMPARE(MdlFilesIn(SystemFileSystem(), models), (QStringList{"gear.mdl", "Tail.Mdl", "WING.MDL"}));
    BlevoxWindow w(SystemFileSystem());
    QCOMPARE(w.File1->names(), (QStringList{"gear.mdl", "Tail.Mdl", "WING.MDL"}));
}

void BlevoxWindowTest::namesInTheUsersOrder_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QStringList>("expected");
    // Digits by value, case aside, accents where the language puts them;
    // equal names by their bytes. Swedish reads Ü as Y and puts Ä after Z.
    const QStringList english = {"Äpfel", "apple", "Ünïcödé_b", "Wing", "wing", "wing2", "Wing3", "wing10", "Zzz_a"};
    QTest::newRow("en_US") << QLocale("en_US") << english;
    QTest::newRow("C, which names no language") << QLocale::c() << english;
    QTest::newRow("sv_SE") << QLocale("sv_SE")
                           << QStringList{"apple", "Wing", "wing", "wing2", "Wing3", "wing10", "Ünïcödé_b", "Zzz_a", "Äpfel"};
}

void BlevoxWindowTest::namesInTheUsersOrder()
{
    QFETCH(QLocale, locale);
    QFETCH(QStringList, expected);
    const QLocale before;
    QLocale::setDefault(locale);
    struct Restore {
        QLocale locale;
        ~Restore() { QLocale::setDefault(locale); }
    } restore{before};

    const QString folder = dir.path() + "/order";
    QDir(folder).removeRecursively();
    QStringList files;
    for (const QString& name : expected) {
        QVERIFY(QDir().mkpath(folder + "/" + name));
        files << name + ".mdl";
        Write(folder + "/" + name + ".mdl", "x");
    }
    QCOMPARE(MdlFilesIn(SystemFileSystem(), folder), files);
    BlevoxWindow w(SystemFileSystem());
    QVERIFY(w.Dir1->setPath(folder));
    QCOMPARE(w.File1->names(), files);
    QStringList subfolders;
    for (int row = w.Dir1->row(w.Dir1->currentItem()) + 1; row < w.Dir1->count(); ++row)
        subfolders << w.Dir1->item(row)->text();
    QCOMPARE(subfolders, expected);
}

void BlevoxWindowTest::clickSetsTheSelectedFile()
{
    BlevoxWindow w(SystemFileSystem());
    Select(w.File1, "WING.MDL");
    QCOMPARE(QString::fromStdString(w.selectedFile()), models + "/WING.MDL");
    // A folder that already ends in the separator, as a root does, gets no second one.
    w.File1->setPath(models + "/");
    Select(w.File1, "gear.mdl");
    QCOMPARE(QString::fromStdString(w.selectedFile()), models + "/gear.mdl");
}

void BlevoxWindowTest::enterConvertsTheSelectedFile()
{
    BlevoxWindow w(SystemFileSystem());
    Select(w.File1, "gear.mdl");
    QTest::keyClick(w.File1, Qt::Key_Return);
    QCOMPARE(Read(models + "/gear.mdl"), QByteArray("gear filenam0.BMP end"));
    QVERIFY(Visible(w, Notice::txtdun));
    QVERIFY(!Visible(w, Notice::texpwt));
    QVERIFY(!w.notices.Window(Notice::nobmp));
    // Again: nothing left to change, and the first notice stays up.
    QTest::keyClick(w.File1, Qt::Key_Enter);
    QVERIFY(Visible(w, Notice::nobmp));
    QVERIFY(Visible(w, Notice::txtdun));
    QCOMPARE(Read(models + "/gear.mdl"), QByteArray("gear filenam0.BMP end"));
}

void BlevoxWindowTest::arrowKeySelectsTheFirstFileThenEnterConverts()
{
    BlevoxWindow w(SystemFileSystem());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(w.Dir1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.File1));
    QTest::keyClick(w.File1, Qt::Key_Down);
    QCOMPARE(QString::fromStdString(w.selectedFile()), models + "/gear.mdl");
    QTest::keyClick(w.File1, Qt::Key_Down);
    QCOMPARE(QString::fromStdString(w.selectedFile()), models + "/Tail.Mdl");
    QTest::keyClick(w.File1, Qt::Key_Up);
    QTest::keyClick(w.File1, Qt::Key_Return);
    QCOMPARE(Read(models + "/gear.mdl"), QByteArray("gear filenam0.BMP end"));
}

void BlevoxWindowTest::doubleClickConverts()
{
    BlevoxWindow w(SystemFileSystem());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QPoint at = w.File1->visualRect(w.File1->model()->index(w.File1->rowOf("WING.MDL"), 0)).center();
    QTest::mouseClick(w.File1->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(w.File1->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(Read(models + "/WING.MDL"), QByteArray("win1.BMP"));
    QVERIFY(Visible(w, Notice::txtdun));
}

void BlevoxWindowTest::enterAfterChangingFolderConvertsTheEarlierFile()
{
    BlevoxWindow w(SystemFileSystem());
    Select(w.File1, "gear.mdl");
    QVERIFY(w.Dir1->setPath(models + "/empty"));
    QCOMPARE(w.File1->path(), models + "/empty");
    QCOMPARE(w.File1->names().size(), 0);
    QTest::keyClick(w.File1, Qt::Key_Return);
    QCOMPARE(Read(models + "/gear.mdl"), QByteArray("gear filenam0.BMP end"));
    QVERIFY(!w.notices.Window(Notice::high));
}

void BlevoxWindowTest::enterWithNothingEverSelectedOnlyPrompts()
{
    BlevoxWindow w(SystemFileSystem());
    QVERIFY(w.Dir1->setPath(models + "/empty"));
    QTest::keyClick(w.File1, Qt::Key_Return);
    QTest::keyClick(w.File1, Qt::Key_Return);
    QVERIFY(Visible(w, Notice::high));
    QVERIFY(!w.notices.Window(Notice::texpwt));
    QCOMPARE(w.findChildren<NoticeWindow*>().size(), 1);
}

void BlevoxWindowTest::otherKeysDoNothing()
{
    BlevoxWindow w(SystemFileSystem());
    Select(w.File1, "gear.mdl");
    for (auto key : {Qt::Key_Space, Qt::Key_A, Qt::Key_Escape, Qt::Key_Backspace}) QTest::keyClick(w.File1, key);
    QCOMPARE(Read(models + "/gear.mdl"), QByteArray("gear filename.0AF end"));
    QVERIFY(w.findChildren<NoticeWindow*>().isEmpty());
}

// The colour a list paints behind its selected row, away from the text.
QRgb SelectionColour(QAbstractItemView* list)
{
    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return 0;
    const QRect row = list->visualRect(selected.first());
    return list->viewport()->grab().toImage().pixel(row.right() - 3, row.center().y());
}

void BlevoxWindowTest::onlyTheFocusedListShowsTheActiveSelection()
{
    BlevoxWindow w(SystemFileSystem());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    Select(w.File1, "gear.mdl");
    w.Dir1->setFocus();
    const QPalette palette = w.File1->palette();
    const QRgb active = palette.color(QPalette::Active, QPalette::Highlight).rgb();
    const QRgb inactive = palette.color(QPalette::Inactive, QPalette::Highlight).rgb();
    QVERIFY2(active != inactive, "a list without the focus looks like the one with it");
    QCOMPARE(SelectionColour(w.Dir1), active);
    QCOMPARE(SelectionColour(w.File1), inactive);
    QTest::keyClick(w.Dir1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.File1));
    QCOMPARE(SelectionColour(w.Dir1), inactive);
    QCOMPARE(SelectionColour(w.File1), active);
    QTest::keyClick(w.File1, Qt::Key_Tab);
    QCOMPARE(SelectionColour(w.File1), inactive);
}

void BlevoxWindowTest::foldersOpenWithEnterAndDoubleClick()
{
    BlevoxWindow w(SystemFileSystem());
    auto sub = w.Dir1->findItems("sub", Qt::MatchEndsWith);
    QCOMPARE(sub.size(), 1);
    w.Dir1->setCurrentItem(sub.first());
    QTest::keyClick(w.Dir1, Qt::Key_Return);
    QCOMPARE(w.Dir1->path(), models + "/sub");
    QCOMPARE(w.File1->path(), models + "/sub");
    QCOMPARE(w.File1->names().size(), 1);
    // Ancestors stay above the open folder; going back up is one entry away.
    auto up = w.Dir1->findItems("models", Qt::MatchEndsWith);
    QCOMPARE(up.size(), 1);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QPoint at = w.Dir1->visualItemRect(up.first()).center();
    QTest::mouseClick(w.Dir1->viewport(), Qt::LeftButton, {}, at);  // a double-click starts with a click
    QTest::mouseDClick(w.Dir1->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(w.Dir1->path(), models);
    QCOMPARE(w.File1->names().size(), 3);
}

void BlevoxWindowTest::unreadableFolderLeavesTheListsAlone()
{
    BlevoxWindow w(SystemFileSystem());
    QString error;
    QVERIFY(!w.Dir1->setPath(models + "/no-such-folder", &error));
    QCOMPARE(error, QString("No such file or directory"));
    QCOMPARE(w.Dir1->path(), models);
    QCOMPARE(w.File1->path(), models);
    QCOMPARE(w.File1->names().size(), 3);
}

void BlevoxWindowTest::drivePointsTheListsAtItsRoot()
{
    BlevoxWindow w(SystemFileSystem());
    const int root = w.Drive1->findData(DriveOf(models));
    QVERIFY(root >= 0);
    emit w.Drive1->activated(root);  // the volume already shown: nothing moves
    QCOMPARE(w.Dir1->path(), models);
    // A volume mounted at the models folder, as far as the lists can tell.
    w.Drive1->addItem(models + "/sub", models + "/sub");
    w.Drive1->setCurrentIndex(w.Drive1->count() - 1);
    emit w.Drive1->activated(w.Drive1->count() - 1);
    QCOMPARE(w.Dir1->path(), models + "/sub");
    QCOMPARE(w.File1->path(), models + "/sub");
    QCOMPARE(w.File1->names(), QStringList{"deep.mdl"});
}

void BlevoxWindowTest::unreadableDriveSaysSoAndLeavesTheListsAlone()
{
    BlevoxWindow w(SystemFileSystem());
    const QString shownDrive = w.Drive1->drive();
    w.Drive1->addItem("/media/no-disc", "/media/no-disc");
    w.Drive1->setCurrentIndex(w.Drive1->count() - 1);
    emit w.Drive1->activated(w.Drive1->count() - 1);
    auto* failure = qobject_cast<NoticeWindow*>(w.notices.FailureWindow());
    QVERIFY(failure && failure->isVisible());
    QVERIFY(failure->labels[0]->text().contains("/media/no-disc"));
    QVERIFY(failure->labels[0]->text().contains("No such file or directory"));
    QCOMPARE(w.Dir1->path(), models);
    QCOMPARE(w.File1->path(), models);
    QCOMPARE(w.Drive1->drive(), shownDrive);
}

void BlevoxWindowTest::nonAsciiNamesConvert()
{
    const QString name = QString::fromUtf8("Flügel ファイル.mdl");
    Write(models + "/" + name, "wing.2AF");
    BlevoxWindow w(SystemFileSystem());
    Select(w.File1, name);
    QTest::keyClick(w.File1, Qt::Key_Return);
    QCOMPARE(Read(models + "/" + name), QByteArray("win2.BMP"));
    QVERIFY(Visible(w, Notice::txtdun));

    // A name that is not UTF-8 is shown with a replacement character, and
    // the file converted is still the one of that name on disk, not one
    // named by what is shown.
    const std::string raw = QFile::encodeName(models).toStdString() + "/odd\xff.mdl";
    const std::string shown = QFile::encodeName(models).toStdString() + "/odd\xef\xbf\xbd.mdl";
    Write(QFile::decodeName(QByteArray::fromStdString(shown)), "decoy.0AF");
    {
        std::FILE* f = std::fopen(raw.c_str(), "wb");
        QVERIFY(f);
        std::fputs("odd.5AF", f);
        std::fclose(f);
    }
    BlevoxWindow again(SystemFileSystem());
    const QStringList names = again.File1->names();
    QCOMPARE(names.count(QString::fromUtf8("odd\uFFFD.mdl")), 2);
    int row = int(names.indexOf(QString::fromUtf8("odd\uFFFD.mdl")));
    for (; row < names.size(); ++row) {
        again.File1->setCurrentIndex(again.File1->model()->index(row, 0));
        if (again.selectedFile() == raw) break;
    }
    QCOMPARE(again.selectedFile(), raw);
    QTest::keyClick(again.File1, Qt::Key_Return);
    std::FILE* f = std::fopen(raw.c_str(), "rb");
    QVERIFY(f);
    char got[8] = {};
    QCOMPARE(std::fread(got, 1, 7, f), std::size_t(7));
    std::fclose(f);
    std::remove(raw.c_str());  // the folder's clean-up goes by shown names, which miss it
    QCOMPARE(QByteArray(got, 7), QByteArray("od5.BMP"));
    QCOMPARE(Read(QFile::decodeName(QByteArray::fromStdString(shown))), QByteArray("decoy.0AF"));
}

void BlevoxWindowTest::fileGoneSinceSelectedIsReportedNotRecreated()
{
    BlevoxWindow w(SystemFileSystem());
    Select(w.File1, "gear.mdl");
    QVERIFY(QFile::remove(models + "/gear.mdl"));
    QTest::keyClick(w.File1, Qt::Key_Return);
    auto* failure = qobject_cast<NoticeWindow*>(w.notices.FailureWindow());
    QVERIFY(failure && failure->isVisible());
    QVERIFY(failure->labels[0]->text().contains(models + "/gear.mdl"));
    QVERIFY(failure->labels[0]->text().contains("No such file or directory"));
    QVERIFY(!QFile::exists(models + "/gear.mdl"));
    QVERIFY(!w.notices.Window(Notice::texpwt));
    QVERIFY(!w.notices.Window(Notice::nobmp));
    QVERIFY(!w.notices.Window(Notice::txtdun));
}

void BlevoxWindowTest::exitWithNoticesUpEndsTheProgram()
{
    BlevoxWindow w(SystemFileSystem());
    w.show();
    w.notices.Show(Notice::high);
    w.notices.Show(Notice::nobmp);
    QTimer::singleShot(0, w.Command1, [&] { QTest::mouseClick(w.Command1, Qt::LeftButton); });
    // Only if EXIT failed; gone with the window, so that it never ends a
    // later test's event loop (a conversion's among them).
    QTimer::singleShot(5000, &w, [] { QApplication::exit(99); });
    QCOMPARE(QApplication::exec(), 0);
}

void BlevoxWindowTest::closingTheWindowEndsTheProgram()
{
    BlevoxWindow w(SystemFileSystem());
    w.show();
    w.notices.Show(Notice::txtdun);
    QTimer::singleShot(0, &w, [&] { w.close(); });
    QTimer::singleShot(5000, &w, [] { QApplication::exit(99); });  // as above
    QCOMPARE(QApplication::exec(), 0);
}

void BlevoxWindowTest::enterOnTheFocusedExitEndsTheProgram_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void BlevoxWindowTest::enterOnTheFocusedExitEndsTheProgram()
{
    QFETCH(int, key);
    BlevoxWindow w(SystemFileSystem());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // EXIT is no default button: with the focus elsewhere Enter is not it.
    Select(w.File1, "Tail.Mdl");
    w.File1->setFocus();
    QTest::keyClick(w.File1, Qt::Key_Return);
    QVERIFY(Visible(w, Notice::nobmp));
    QVERIFY(!w.Command1->isDefault());
    w.activateWindow();
    w.Command1->setFocus();
    const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTimer::singleShot(0, w.Command1, [&] { QTest::keyClick(w.Command1, Qt::Key(key), modifiers); });
    QTimer::singleShot(5000, &w, [] { QApplication::exit(99); });  // only if the key did nothing
    QCOMPARE(QApplication::exec(), 0);
}

void BlevoxWindowTest::controlsCanWaitForTheFirstShow()
{
    BlevoxWindow w(SystemFileSystem(), BlevoxWindow::Fill::AfterFirstShow);
    QVERIFY(!w.Dir1);
    QCOMPARE(w.size(), BlevoxWindow(SystemFileSystem()).size());
    w.show();
    // Built and filled by the time show returns, before any paint.
    QVERIFY(w.Dir1 && w.File1 && w.Drive1 && w.Command1 && w.Label1);
    for (QWidget* control : std::initializer_list<QWidget*>{w.Drive1, w.Dir1, w.File1, w.Command1, w.Label1})
        QVERIFY2(control->isVisible(), qPrintable(control->objectName()));
    QCOMPARE(w.Dir1->path(), models);
    QCOMPARE(w.File1->names(), (QStringList{"gear.mdl", "Tail.Mdl", "WING.MDL"}));
    QCOMPARE(w.Drive1->drive(), DriveOf(models));
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.Dir1));
    Select(w.File1, "gear.mdl");
    QTest::keyClick(w.File1, Qt::Key_Return);
    QCOMPARE(Read(models + "/gear.mdl"), QByteArray("gear filenam0.BMP end"));
}

void BlevoxWindowTest::listsFollowTheFolder()
{
    BlevoxWindow w(SystemFileSystem());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    Select(w.File1, "gear.mdl");
    const std::string chosen = w.selectedFile();
    auto subfolders = [&] {
        QStringList names;
        for (int row = w.Dir1->row(w.Dir1->currentItem()) + 1; row < w.Dir1->count(); ++row)
            names << w.Dir1->item(row)->text();
        return names;
    };

    // Made, renamed and removed while the window is up: each shows within
    // a second, and selectedFile never moves.
    Write(models + "/new.mdl", "x");
    QTRY_VERIFY_WITH_TIMEOUT(w.File1->names().contains("new.mdl"), 1000);
    QCOMPARE(w.File1->fileName(), QString("gear.mdl"));
    QVERIFY(QFile::rename(models + "/gear.mdl", models + "/renamed.mdl"));
    QTRY_VERIFY_WITH_TIMEOUT(w.File1->names().contains("renamed.mdl"), 1000);
    QVERIFY(!w.File1->names().contains("gear.mdl"));
    QVERIFY(w.File1->fileName().isEmpty());
    QCOMPARE(w.selectedFile(), chosen);
    QVERIFY(QFile::remove(models + "/new.mdl"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.File1->names().contains("new.mdl"), 1000);
    QCOMPARE(w.File1->names(), (QStringList{"renamed.mdl", "Tail.Mdl", "WING.MDL"}));

    // The selection stays on its file when others come and go.
    Select(w.File1, "WING.MDL");
    Write(models + "/a first.mdl", "x");
    QTRY_VERIFY_WITH_TIMEOUT(w.File1->names().contains("a first.mdl"), 1000);
    QCOMPARE(w.File1->fileName(), QString("WING.MDL"));
    QCOMPARE(QString::fromStdString(w.selectedFile()), models + "/WING.MDL");

    // Subfolders too.
    QVERIFY(QDir().mkdir(models + "/made"));
    QTRY_VERIFY_WITH_TIMEOUT(subfolders().contains("made"), 1000);
    QVERIFY(QDir().rmdir(models + "/made"));
    QTRY_VERIFY_WITH_TIMEOUT(!subfolders().contains("made"), 1000);
    QCOMPARE(w.Dir1->path(), models);

    // Only the folder shown is watched.
    QVERIFY(w.Dir1->setPath(models + "/sub"));
    Write(models + "/sub/also.mdl", "x");
    QTRY_VERIFY_WITH_TIMEOUT(w.File1->names().contains("also.mdl"), 1000);
}

void BlevoxWindowTest::aBurstOfChangesIsReadOnce()
{
    BlevoxWindow w(SystemFileSystem());
    int readings = 0;
    connect(w.File1->model(), &QAbstractItemModel::modelReset, [&] { ++readings; });
    // Made while the window handles nothing, as a fast copy outruns it.
    for (int i = 0; i < 2000; ++i) Write(models + QString("/burst-%1.mdl").arg(i), "x");
    QTRY_COMPARE_WITH_TIMEOUT(w.File1->names().size(), 2003, 2000);
    QTest::qWait(500);
    QCOMPARE(readings, 1);
    // Digits by value: burst-9 before burst-10.
    QCOMPARE(w.File1->names().mid(8, 3), (QStringList{"burst-8.mdl", "burst-9.mdl", "burst-10.mdl"}));
}

void BlevoxWindowTest::f5ReadsTheFolderAgain()
{
    HidingFileSystem files;
    files.hidden = "late.mdl";
    Write(models + "/late.mdl", "x");
    BlevoxWindow w(files);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(!w.File1->names().contains("late.mdl"));
    files.hidden.clear();
    QTest::qWait(300);
    QVERIFY(!w.File1->names().contains("late.mdl"));  // nothing changed on disk
    QTest::keyClick(w.File1, Qt::Key_F5);
    QVERIFY(w.File1->names().contains("late.mdl"));
    QVERIFY(w.selectedFile().empty());
    QVERIFY(w.findChildren<NoticeWindow*>().isEmpty());
}

void BlevoxWindowTest::aChangeDuringAConversionShowsOnceItsNoticeIsUp()
{
    GatedFileSystem files;
    BlevoxWindow w(files);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    Select(w.File1, "gear.mdl");
    bool listedWhileRunning = true, noticeUpWhenListed = false;
    connect(w.File1->model(), &QAbstractItemModel::modelReset, [&] {
        noticeUpWhenListed = Visible(w, Notice::txtdun);
    });
    files.atFirstRead = [&] {
        Write(models + "/during.mdl", "x");
        QTest::qWait(600);  // well past the moment a change is read
        listedWhileRunning = w.File1->names().contains("during.mdl");
        files.OpenGate();
    };
    QTest::keyClick(w.File1, Qt::Key_Return);
    QVERIFY(!listedWhileRunning);
    QVERIFY(w.File1->names().contains("during.mdl"));
    QVERIFY(noticeUpWhenListed);
    QCOMPARE(w.File1->fileName(), QString("gear.mdl"));
    QCOMPARE(Read(models + "/gear.mdl"), QByteArray("gear filenam0.BMP end"));
}

void BlevoxWindowTest::inputDuringAConversionIsDropped_data()
{
    QTest::addColumn<bool>("byDoubleClick");
    QTest::newRow("started by Enter") << false;
    QTest::newRow("started by a double-click") << true;
}

void BlevoxWindowTest::inputDuringAConversionIsDropped()
{
    // Converting this twice changes it again, so a second run would show.
    const QByteArray chained = QByteArray("Z.qAe.FAF").repeated(1000);
    Write(models + "/chain.mdl", chained);
    QFETCH(bool, byDoubleClick);
    GatedFileSystem files;
    BlevoxWindow w(files);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.notices.Show(Notice::high);  // from an earlier Enter; its OK must not work meanwhile
    auto* high = qobject_cast<NoticeWindow*>(w.notices.Window(Notice::high));
    Select(w.File1, "chain.mdl");
    const QPoint row = w.File1->visualRect(w.File1->model()->index(w.File1->rowOf("chain.mdl"), 0)).center();

    // While the file is being read: everything a user could do to ask
    // again or to get away, then a repaint, which must still happen.
    bool actedWhileRunning = false;
    PaintWatch watch;
    files.atFirstRead = [&] {
        actedWhileRunning = w.runner.running();
        QTest::mouseDClick(w.File1->viewport(), Qt::LeftButton, {}, row);
        QTest::keyClick(w.File1, Qt::Key_Return);
        QTest::keyClick(w.File1, Qt::Key_Enter);
        QTest::mouseClick(high->Command1, Qt::LeftButton);
        QTest::keyClick(high, Qt::Key_Escape);
        watch.atPaint = [&] { files.OpenGate(); };
        w.installEventFilter(&watch);
        w.update();
    };
    if (byDoubleClick) {
        QTest::mouseClick(w.File1->viewport(), Qt::LeftButton, {}, row);  // a double-click starts with a click
        QTest::mouseDClick(w.File1->viewport(), Qt::LeftButton, {}, row);
    } else QTest::keyClick(w.File1, Qt::Key_Return);
    w.removeEventFilter(&watch);

    QVERIFY(actedWhileRunning);
    QVERIFY2(watch.paints > 0, "the window was not repainted during the conversion");
    QVERIFY(!w.runner.running());
    QCOMPARE(Read(models + "/chain.mdl"), QByteArray("Z.qAF.BMP").repeated(1000));
    // One outcome, and the earlier notice still up.
    QVERIFY(Visible(w, Notice::txtdun));
    QVERIFY(!w.notices.Window(Notice::nobmp));
    QVERIFY(!w.notices.FailureWindow());
    QVERIFY(!Visible(w, Notice::texpwt));
    QVERIFY(high->isVisible());
    // Once done, the window answers again.
    QTest::mouseClick(high->Command1, Qt::LeftButton);
    QVERIFY(!high->isVisible());
}

// Before any test opens a file, as in the program itself.
static const bool kStreamsKept = blevox::KeepStandardStreamsOpen();

QTEST_MAIN(BlevoxWindowTest)
#include "blevox_window_test.moc"
