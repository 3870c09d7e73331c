// Test helper: saves tracks into a store one save at a time until killed, printing the number of
// completed saves after each one. With --open it only opens the store and closes it again (for a
// test that runs it as another user): exit status 0 when it opened, 3 with the reason printed when
// it was refused, the reason's kind on the line after it ("readOnly", "inUse" or "unusable").
#include "library/ModelStore.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    QString error;
    if (QByteArray(argv[1]) == "--open" && argc > 2) {
        ryvo::ModelContainer::OpenFailure failure{};
        if (ryvo::ModelContainer::open(QString::fromLocal8Bit(argv[2]), &error, &failure)) return 0;
        using F = ryvo::ModelContainer::OpenFailure;
        std::printf("%s\n%s\n", qPrintable(error),
                    failure == F::readOnly ? "readOnly" : failure == F::inUse ? "inUse" : "unusable");
        return 3;
    }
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
