// For the end-to-end test: prints what another program holds as the X
// clipboard (or, with "primary", the primary selection), asked for as any
// program pasting it would.
#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const bool primary = argc > 1 && QByteArray(argv[1]) == "primary";
    QTimer::singleShot(0, &app, [primary] {
        const QString text = QGuiApplication::clipboard()->text(primary ? QClipboard::Selection : QClipboard::Clipboard);
        std::fputs(text.toUtf8().constData(), stdout);
        QGuiApplication::quit();
    });
    return app.exec();
}
