// How long the file list takes to fill from a folder of many files; the
// window does nothing else meanwhile, so this is how long it stands still.
//   file_list_bench [COUNT]     (runs on the offscreen platform by default)
#include "file_chooser.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    for (int i = 0; i < count; ++i) {
        // Every fifth file is not a model, so the filter has work to do.
        QFile f(dir.path() + QString::asprintf(i % 5 ? "/model%06d.mdl" : "/notes%06d.txt", i));
        if (!f.open(QIODevice::WriteOnly)) return std::perror("create"), 1;
    }
    blevox::FileList list(blevox::SystemFileSystem());
    list.resize(160, 184);
    list.show();
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        const QStringList names = blevox::MdlFilesIn(blevox::SystemFileSystem(), dir.path());
        qint64 scan = t.elapsed();
        list.setPath(dir.path());
        QApplication::processEvents();
        std::printf("%d files, %lld listed: read and sorted in %lld ms, list filled and drawn in %lld ms\n", count,
                    static_cast<long long>(names.size()), static_cast<long long>(scan),
                    static_cast<long long>(t.elapsed()));
    }
    return 0;
}
