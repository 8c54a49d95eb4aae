#include "standard_streams.hpp"
#include "convert_file.hpp"
#include "notice_windows.hpp"
#include "line_breaks.hpp"
#include "text_wrap.hpp"
#include "wrapped_label.hpp"

#include <QClipboard>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QtTest>

#include <cerrno>
#include <functional>

using namespace blevox;

namespace {

// What of a line shows, its trailing spaces left out, as the labels measure it.
QString Visible(const QString& line) { return QString::fromStdU16String(VisiblePart(line.toStdU16String())); }

}  // namespace

class NoticesTest : public QObject {
    Q_OBJECT

private slots:
    void init() { owner = new QWidget; notices = new WindowNotices(owner); }
    void cleanup() { delete notices; delete owner; }

    void createdOnFirstShowAndKept();
    void okHidesOnlyItsOwnWindow();
    void bothOutcomesCanBeUpTogether();
    void waitNoticeIsOnScreenBeforeTheScan();
    void waitNoticeGoesOnceTheOutcomeIsUp_data();
    void waitNoticeGoesOnceTheOutcomeIsUp();
    void waitNoticeShownAgainStaysUp();
    void textsAndSizesAsLaidOut_data();
    void textsAndSizesAsLaidOut();
    void failureNoticeNamesFileAndReason();
    void longPathsKeepTheNoticeOnScreen_data();
    void longPathsKeepTheNoticeOnScreen();
    void failureTextCanBeCopied_data();
    void failureTextCanBeCopied();

private:
    static NoticeWindow* Notice(WindowNotices& n, blevox::Notice which)
    {
        return qobject_cast<NoticeWindow*>(n.Window(which));
    }
    QWidget* owner = nullptr;
    WindowNotices* notices = nullptr;
};

void NoticesTest::createdOnFirstShowAndKept()
{
    QVERIFY(!notices->Window(Notice::high));
    notices->Show(Notice::high);
    QWidget* first = notices->Window(Notice::high);
    QVERIFY(first && first->isVisible());
    notices->Show(Notice::high);  // Enter twice with nothing chosen
    QCOMPARE(notices->Window(Notice::high), first);
    QCOMPARE(owner->findChildren<NoticeWindow*>().size(), 1);
    notices->Hide(Notice::high);
    QVERIFY(!first->isVisible());
    notices->Show(Notice::high);
    QCOMPARE(notices->Window(Notice::high), first);
    QVERIFY(first->isVisible());
}

void NoticesTest::okHidesOnlyItsOwnWindow()
{
    notices->Show(Notice::high);
    notices->Show(Notice::nobmp);
    notices->Show(Notice::txtdun);
    QTest::mouseClick(Notice(*notices, Notice::nobmp)->Command1, Qt::LeftButton);
    QVERIFY(!notices->Window(Notice::nobmp)->isVisible());
    QVERIFY(notices->Window(Notice::high)->isVisible());
    QVERIFY(notices->Window(Notice::txtdun)->isVisible());
    // Shown again, with the same words.
    notices->Show(Notice::nobmp);
    QVERIFY(notices->Window(Notice::nobmp)->isVisible());
    QCOMPARE(Notice(*notices, Notice::nobmp)->labels[0]->text(), QString("No  .*AF  files were found."));
}

void NoticesTest::bothOutcomesCanBeUpTogether()
{
    notices->Show(Notice::nobmp);
    notices->Show(Notice::txtdun);
    QVERIFY(notices->Window(Notice::nobmp)->isVisible());
    QVERIFY(notices->Window(Notice::txtdun)->isVisible());
    QTest::mouseClick(Notice(*notices, Notice::txtdun)->Command1, Qt::LeftButton);
    QVERIFY(notices->Window(Notice::nobmp)->isVisible());
    QTest::mouseClick(Notice(*notices, Notice::nobmp)->Command1, Qt::LeftButton);
    QVERIFY(!notices->Window(Notice::nobmp)->isVisible());
    QVERIFY(!notices->Window(Notice::txtdun)->isVisible());
}

void NoticesTest::waitNoticeIsOnScreenBeforeTheScan()
{
    notices->Show(Notice::texpwt);
    QWidget* wait = notices->Window(Notice::texpwt);
    // Show returned without the event loop running: it must already be up.
    QVERIFY(wait->isVisible());
    QVERIFY(wait->windowHandle() && wait->windowHandle()->isExposed());
    QCOMPARE(wait->windowTitle(), QString("             PLEASE WAIT"));
    QCOMPARE(wait->width(), (3744 * wait->logicalDpiX() + 720) / 1440);
    QVERIFY(wait->height() <= 1);
    notices->Hide(Notice::texpwt);
    QTRY_VERIFY(!wait->isVisible());
}

void NoticesTest::waitNoticeGoesOnceTheOutcomeIsUp_data()
{
    QTest::addColumn<QString>("outcome");
    for (const char* outcome : {"txtdun", "nobmp", "failure"}) QTest::newRow(outcome) << QString(outcome);
}

// Had the wait notice gone first, the focus would pass through the main
// window on its way to the outcome notice.
void NoticesTest::waitNoticeGoesOnceTheOutcomeIsUp()
{
    QFETCH(QString, outcome);
    const bool failure = outcome == "failure";
    const blevox::Notice which = outcome == "txtdun" ? blevox::Notice::txtdun : blevox::Notice::nobmp;
    notices->Show(Notice::texpwt);
    QWidget* wait = notices->Window(Notice::texpwt);
    // Whether the outcome notice was up at the moment the wait notice went.
    bool outcomeUp = false;
    struct HideWatch final : QObject {
        std::function<void()> atHide;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Hide) atHide();
            return false;
        }
    } watch;
    watch.atHide = [&] {
        QWidget* shown = failure ? notices->FailureWindow() : notices->Window(which);
        outcomeUp = shown && shown->isVisible();
    };
    wait->installEventFilter(&watch);

    notices->Hide(Notice::texpwt);
    if (failure) {
        ConversionOutcome failed;
        failed.path = "/m/a.mdl";
        failed.error = FileError::FromErrno(failed.path, FileOperation::Write, ENOSPC);
        notices->ShowFailure(DescribeFailure(failed));
    } else {
        notices->Show(which);
    }
    // Gone by the time the call returns, not a turn of the event loop later.
    QVERIFY(!wait->isVisible());
    QVERIFY(outcomeUp);
}

void NoticesTest::waitNoticeShownAgainStaysUp()
{
    notices->Show(Notice::texpwt);
    QWidget* wait = notices->Window(Notice::texpwt);
    notices->Hide(Notice::texpwt);
    notices->Show(Notice::texpwt);  // the next file, before the event loop came round
    QTest::qWait(50);
    QVERIFY(wait->isVisible());
    notices->Hide(Notice::texpwt);
    QTRY_VERIFY(!wait->isVisible());
}

void NoticesTest::textsAndSizesAsLaidOut_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QSize>("twips");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("high") << int(Notice::high) << QSize(3744, 1212) << QStringList{"PLEASE HIGHLIGHT A FILE."};
    QTest::newRow("nobmp") << int(Notice::nobmp) << QSize(3816, 1416) << QStringList{"No  .*AF  files were found."};
    QTest::newRow("txtdun") << int(Notice::txtdun) << QSize(5496, 2496)
                            << QStringList{"Texture reference names have been changed to the following" + QString(26, ' ') + "form:",
                                           QString(14, ' ') + "filename.0AF  is now  filenam0.BMP" + QString(25, ' ') +
                                               "filename.1AF  is now  filenam1.BMP" + QString(52, ' ') + "etc."};
}

void NoticesTest::textsAndSizesAsLaidOut()
{
    QFETCH(int, which);
    QFETCH(QSize, twips);
    QFETCH(QStringList, texts);
    notices->Show(static_cast<blevox::Notice>(which));
    NoticeWindow* window = Notice(*notices, static_cast<blevox::Notice>(which));
    const int dpi = window->logicalDpiX();
    QCOMPARE(window->size(), QSize((twips.width() * dpi + 720) / 1440, (twips.height() * dpi + 720) / 1440));
    QStringList shown;
    for (WrappedLabel* label : window->labels) shown << label->text();
    QCOMPARE(shown, texts);
    QCOMPARE(window->Command1->text(), QString("OK"));
    QVERIFY(window->windowTitle().isEmpty());
    QVERIFY(!(window->windowFlags() & Qt::WindowTitleHint));
}

void NoticesTest::failureNoticeNamesFileAndReason()
{
    ConversionOutcome outcome;
    outcome.path = "/m/x.mdl";
    outcome.error = FileError::FromErrno(outcome.path, FileOperation::Open, EACCES);
    notices->ShowFailure(DescribeFailure(outcome));
    auto* failure = qobject_cast<NoticeWindow*>(notices->FailureWindow());
    QVERIFY(failure && failure->isVisible());
    const QStringList lines = failure->labels[0]->lines();
    QVERIFY(lines.contains("/m/x.mdl"));
    QVERIFY(failure->labels[0]->heightForLines() <= failure->labels[0]->height());
    QVERIFY(failure->Command1->geometry().top() > failure->labels[0]->geometry().bottom());
    QTest::mouseClick(failure->Command1, Qt::LeftButton);
    QVERIFY(!failure->isVisible());
}

static QString DeepPath(int length)
{
    QString path = "/home/ann";
    for (int i = 0; path.size() + 30 < length; ++i) path += QString("/models-folder-%1").arg(i, 4, 10, QChar('0'));
    return path + "/" + QString(length - path.size() - 5, 'x') + ".mdl";
}

void NoticesTest::longPathsKeepTheNoticeOnScreen_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("shortened");
    QTest::newRow("a few lines, broken at separators") << 160 << false;
    QTest::newRow("4,000 characters, shortened") << 4000 << true;
}

void NoticesTest::longPathsKeepTheNoticeOnScreen()
{
    QFETCH(int, length);
    QFETCH(bool, shortened);
    ConversionOutcome outcome;
    const QString path = DeepPath(length);
    QCOMPARE(path.size(), length);
    outcome.path = path.toStdString();
    outcome.error = FileError::FromErrno(outcome.path, FileOperation::Open, ENOENT);
    notices->ShowFailure(DescribeFailure(outcome));
    auto* failure = qobject_cast<FailureNotice*>(notices->FailureWindow());
    QVERIFY(failure && failure->isVisible());
    QVERIFY(failure->frameGeometry().height() <= failure->screen()->availableGeometry().height());

    WrappedLabel* label = failure->labels[0];
    QFontMetricsF metrics(label->font());
    const QStringList lines = label->lines();
    for (const QString& line : lines) QVERIFY2(metrics.horizontalAdvance(Visible(line)) <= label->width(), qPrintable(line));
    QVERIFY(label->heightForLines() <= label->height());
    QVERIFY(failure->Command1->geometry().top() > label->geometry().bottom());
    QVERIFY(failure->Command1->geometry().bottom() < failure->height());
    QVERIFY(lines.first() == "The file could not be converted.");
    QVERIFY(lines.contains("Could not open the file: No such file or directory."));
    // The file's own name stays in sight, whole or at the end of the line.
    QVERIFY(label->text().contains("xxxx.mdl"));

    auto* field = failure->findChild<QLineEdit*>("Path");
    if (!shortened) {
        QVERIFY(!field);
        QVERIFY(label->text().contains(path));
        // Broken after separators: every line of the path but its last ends in one.
        const int first = 2;  // after the headline and a blank line
        QCOMPARE(lines[first], path.left(lines[first].size()));
        int i = first;
        for (; !lines[i + 1].isEmpty(); ++i) QVERIFY2(lines[i].endsWith('/'), qPrintable(lines[i]));
        QVERIFY(i > first);
        return;
    }
    QVERIFY(!label->text().contains(path));
    QVERIFY(label->text().contains(QString::fromUtf8("\u2026")));
    QVERIFY(label->text().contains(path.left(40)));
    QVERIFY(field && field->isVisible() && field->isReadOnly());
    QCOMPARE(field->text(), path);
    QVERIFY(field->geometry().top() > label->geometry().bottom());
    QVERIFY(field->geometry().bottom() < failure->Command1->geometry().top());
    // What assistive technology reads is the whole path.
    QVERIFY(label->accessibleName().contains(path));
}

void NoticesTest::failureTextCanBeCopied_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("shiftTabs");  // from OK to the text
    QTest::newRow("a short path") << 20 << 1;
    QTest::newRow("a path shortened, in full in a field") << 4000 << 2;
}

void NoticesTest::failureTextCanBeCopied()
{
    QFETCH(int, length);
    QFETCH(int, shiftTabs);
    ConversionOutcome outcome;
    outcome.path = DeepPath(length).toStdString();
    outcome.error = FileError::FromErrno(outcome.path, FileOperation::Open, ENOENT);
    const FailureReport report = DescribeFailure(outcome);
    const QString message = QString::fromStdString(report.Text());
    QClipboard* clipboard = QGuiApplication::clipboard();

    // By keyboard: the focus starts on OK; Shift+Tab reaches the text,
    // Ctrl+A and Ctrl+C copy all of it, the whole path too, and Enter
    // there still closes the notice.
    notices->ShowFailure(report);
    auto* failure = qobject_cast<FailureNotice*>(notices->FailureWindow());
    QVERIFY(QTest::qWaitForWindowActive(failure));
    WrappedLabel* label = failure->labels[0];
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(failure->Command1));
    for (int i = 0; i < shiftTabs; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(label));
    clipboard->clear();
    QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), message);
    // Shift with an arrow shortens the selection from its end.
    QTest::keyClick(label, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(label->selectedText(), label->text().chopped(1));
    QTest::keyClick(label, Qt::Key_Return);
    QVERIFY(!failure->isVisible());

    // By mouse: a drag over the first line selects it, which is also the
    // primary selection where the desktop has one, and Ctrl+C copies it.
    notices->ShowFailure(report);
    failure = qobject_cast<FailureNotice*>(notices->FailureWindow());
    QVERIFY(QTest::qWaitForWindowActive(failure));
    label = failure->labels[0];
    clipboard->clear();
    if (clipboard->supportsSelection()) clipboard->clear(QClipboard::Selection);
    const QFontMetricsF metrics(label->font());
    const int y = int(metrics.height() / 2);
    const int end = int(metrics.horizontalAdvance(label->lines().first())) + 2;
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(0, y));
    for (int x = 10; x < end; x += 10) QTest::mouseMove(label, QPoint(x, y));
    QTest::mouseMove(label, QPoint(end, y));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(end, y));
    QCOMPARE(label->selectedText(), QString("The file could not be converted."));
    if (clipboard->supportsSelection()) QCOMPARE(clipboard->text(QClipboard::Selection), label->selectedText());
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QString("The file could not be converted."));
    // A double-click takes a word.
    QTest::mouseDClick(label, Qt::LeftButton, {}, QPoint(int(metrics.horizontalAdvance("The fi")), y));
    QCOMPARE(label->selectedText(), QString("file"));
}

// Before any test opens a file, as in the program itself.
static const bool kStreamsKept = blevox::KeepStandardStreamsOpen();

QTEST_MAIN(NoticesTest)
#include "notices_test.moc"
