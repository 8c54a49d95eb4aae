#include "blevox_window.hpp"
#include "notice_windows.hpp"
#include "line_breaks.hpp"
#include "text_wrap.hpp"
#include "wrapped_label.hpp"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QtTest>

using namespace blevox;

namespace {

// What of a line shows, its trailing spaces left out, as the labels measure it.
QString Visible(const QString& line) { return QString::fromStdU16String(VisiblePart(line.toStdU16String())); }

}  // namespace

class TextWrapTest : public QObject {
    Q_OBJECT

private slots:
    void wrapsKeepingSpaces_data();
    void wrapsKeepingSpaces();
    void longPathCostsAFewLinesOfMeasuring();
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
    QTest::newRow("a path breaks after its separators") << "/ab/cdef/gh" << 5 << QStringList{"/ab/", "cdef/", "gh"};
    QTest::newRow("a path part longer than a line is split") << "/abcdefg/h" << 4 << QStringList{"/abc", "defg", "/h"};
    QTest::newRow("characters wider than the line, one a line") << "abc" << 0 << QStringList{"a", "b", "c"};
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

void TextWrapTest::longPathCostsAFewLinesOfMeasuring()
{
    QString path;
    for (int i = 0; path.size() < 4000; ++i) path += QString("/folder%1").arg(i, 4, 10, QChar('0'));
    path += "/model.mdl";
    qsizetype measured = 0;
    auto units = [&](const QString& s) {
        measured += s.size();
        return double(s.size());
    };
    const QStringList lines = WrapKeepingSpaces("Cannot open " + path + " now", 60, units);
    QCOMPARE(lines.first(), QString("Cannot open "));
    QVERIFY(lines.last().endsWith("/model.mdl now"));
    for (int i = 1; i + 1 < lines.size(); ++i) {
        QVERIFY2(lines[i].size() <= 60 && lines[i].endsWith('/'), qPrintable(lines[i]));
        QVERIFY(lines[i].startsWith(i == 1 ? "/folder" : "folder"));
    }
    QCOMPARE(lines.mid(1).join(QString()), path + " now");
    // Trying every shorter piece measured billions of characters here; a
    // few line widths per line is a few tens of times the text.
    QVERIFY2(measured < 50 * path.size(), qPrintable(QString::number(measured)));
}

static QList<WrappedLabel*> AllLabels(QList<QWidget*>& keep)
{
    auto* main = new BlevoxWindow(SystemFileSystem());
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
            QVERIFY2(metrics.horizontalAdvance(Visible(line)) <= label->width(), qPrintable(line));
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
