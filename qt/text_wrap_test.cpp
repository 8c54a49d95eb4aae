#include "blevox_window.hpp"
#include "notice_windows.hpp"
#include "text_wrap.hpp"
#include "wrapped_label.hpp"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QtTest>

using namespace blevox;

class TextWrapTest : public QObject {
    Q_OBJECT

private slots:
    void wrapsKeepingSpaces_data();
    void wrapsKeepingSpaces();
    void everyLabelFitsItsBox();
    void doneNoticeShowsTheExamplesLineByLine();
};

// One unit per character makes the expected lines easy to read.
void TextWrapTest::wrapsKeepingSpaces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("fits") << "ab cd" << 10 << QStringList{"ab cd"};
    QTest::newRow("breaks at a word") << "ab cd ef" << 5 << QStringList{"ab cd", "ef"};
    QTest::newRow("spaces that fit stay, the break takes one, the rest lead")
        << "ab      cd" << 5 << QStringList{"ab   ", "  cd"};
    QTest::newRow("exactly full then a word") << "abcde fg" << 5 << QStringList{"abcde", "fg"};
    QTest::newRow("runs inside a line are kept") << "a  b   c" << 20 << QStringList{"a  b   c"};
    QTest::newRow("leading spaces kept") << "   ab" << 10 << QStringList{"   ab"};
    QTest::newRow("carried spaces that leave no room fall away")
        << "ab" + QString(12, ' ') + "cdef" << 5 << QStringList{"ab   ", "cdef"};
    QTest::newRow("word longer than a line is split") << "abcdefghij" << 4 << QStringList{"abcd", "efgh", "ij"};
    QTest::newRow("newline breaks") << "ab\ncd" << 10 << QStringList{"ab", "cd"};
    QTest::newRow("empty") << "" << 10 << QStringList{""};
}

void TextWrapTest::wrapsKeepingSpaces()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QStringList, lines);
    auto units = [](const QString& s) { return double(s.size()); };
    QCOMPARE(WrapKeepingSpaces(text, width, units), lines);
}

static QList<WrappedLabel*> AllLabels(QList<QWidget*>& keep)
{
    auto* main = new BlevoxWindow;
    keep << main;
    for (const NoticeLayout& layout : {HighLayout(), NobmpLayout(), TxtdunLayout()}) keep << new NoticeWindow(layout, nullptr);
    QList<WrappedLabel*> labels;
    for (QWidget* w : keep) labels << w->findChildren<WrappedLabel*>();
    return labels;
}

void TextWrapTest::everyLabelFitsItsBox()
{
    QList<QWidget*> windows;
    const auto labels = AllLabels(windows);
    QCOMPARE(labels.size(), 5);
    for (WrappedLabel* label : labels) {
        QVERIFY2(QFontInfo(label->font()).family() == "Liberation Sans", qPrintable(QFontInfo(label->font()).family()));
        QFontMetricsF metrics(label->font());
        const QStringList lines = label->lines();
        for (const QString& line : lines)
            QVERIFY2(metrics.horizontalAdvance(VisiblePart(line)) <= label->width(), qPrintable(line));
        QVERIFY2(label->heightForLines() <= label->height(),
                 qPrintable(label->text() + QString(" needs %1 px, has %2").arg(label->heightForLines()).arg(label->height())));
        // Nothing lost: the lines hold every word, in order.
        QCOMPARE(lines.join(' ').simplified(), label->text().simplified());
    }
    qDeleteAll(windows);
}

void TextWrapTest::doneNoticeShowsTheExamplesLineByLine()
{
    NoticeWindow txtdun(TxtdunLayout(), nullptr);
    auto* examples = txtdun.findChild<WrappedLabel*>("Label2");
    QVERIFY(examples);
    QCOMPARE(examples->text().size(), 163);
    const QStringList lines = examples->lines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].trimmed(), QString("filename.0AF  is now  filenam0.BMP"));
    QCOMPARE(lines[1].trimmed(), QString("filename.1AF  is now  filenam1.BMP"));
    QCOMPARE(lines[2].trimmed(), QString("etc."));
    // Each line is placed by its own leading spaces: none start flush.
    for (const QString& line : lines) QVERIFY(line.startsWith("  "));

    auto* heading = txtdun.findChild<WrappedLabel*>("Label1");
    QVERIFY(heading->lines().last().trimmed() == "form:" || heading->lines().last().endsWith("form:"));
}

QTEST_MAIN(TextWrapTest)
#include "text_wrap_test.moc"
