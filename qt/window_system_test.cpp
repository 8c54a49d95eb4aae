#include "window_system.hpp"

#include <QMap>
#include <QtTest>

using namespace blevox;

namespace {

QMap<QByteArray, QByteArray> environment;

const char* Lookup(const char* name)
{
    auto at = environment.constFind(name);
    return at == environment.constEnd() ? nullptr : at->constData();
}

}  // namespace

class WindowSystemTest : public QObject {
    Q_OBJECT

private slots:
    void displayNamed_data();
    void displayNamed();
};

void WindowSystemTest::displayNamed_data()
{
    QTest::addColumn<QStringList>("variables");  // NAME=VALUE
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("named");
    QTest::newRow("nothing") << QStringList{} << QStringList{} << false;
    QTest::newRow("X") << QStringList{"DISPLAY=:0"} << QStringList{} << true;
    QTest::newRow("Wayland") << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QStringList{} << true;
    QTest::newRow("set but empty") << QStringList{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="} << QStringList{}
                                   << false;
    QTest::newRow("platform in the environment") << QStringList{"QT_QPA_PLATFORM=offscreen"} << QStringList{} << true;
    QTest::newRow("platform on the command line") << QStringList{} << QStringList{"-platform", "offscreen"} << true;
    QTest::newRow("with two dashes") << QStringList{} << QStringList{"--platform", "vnc"} << true;
    QTest::newRow("the option without a name") << QStringList{} << QStringList{"-platform"} << false;
    QTest::newRow("other arguments") << QStringList{} << QStringList{"offscreen", "-style", "fusion"} << false;
}

void WindowSystemTest::displayNamed()
{
    QFETCH(QStringList, variables);
    QFETCH(QStringList, arguments);
    QFETCH(bool, named);
    environment.clear();
    for (const QString& v : variables) environment.insert(v.section('=', 0, 0).toUtf8(), v.section('=', 1).toUtf8());
    QList<QByteArray> bytes{"blevox"};
    for (const QString& a : arguments) bytes << a.toUtf8();
    std::vector<const char*> argv;
    for (const QByteArray& b : bytes) argv.push_back(b.constData());
    QCOMPARE(DisplayNamed(int(argv.size()), argv.data(), Lookup), named);
}

QTEST_APPLESS_MAIN(WindowSystemTest)
#include "window_system_test.moc"
