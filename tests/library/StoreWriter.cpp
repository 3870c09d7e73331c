// Test helper: saves tracks into a store one save at a time until killed, printing the number of
// completed saves after each one.
#include "library/ModelStore.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    QString error;
    auto container = ryvo::ModelContainer::open(QString::fromLocal8Bit(argv[1]), &error);
    if (!container) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    auto& ctx = container->mainContext();
    for (int i = 1;; ++i) {
        for (int k = 0; k < 20; ++k) {
            auto t = ryvo::Track::make();
            t->setTitle(QStringLiteral("Track %1.%2").arg(i).arg(k));
            t->setBeatGrid(QVector<double>(500, 0.5 * i));
            t->setArtworkData(QByteArray(4096, char(i)));
            ctx.insert(t);
        }
        if (!ctx.save(&error)) return 1;
        std::printf("%d\n", i);
        std::fflush(stdout);
    }
}
