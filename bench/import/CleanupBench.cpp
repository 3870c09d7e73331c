// Orphan clean-up benchmark. Usage: ryvo_cleanup_bench [orphans=5000] [analysed=0]
// Fills a store in a temporary home with `orphans` never-analysed tracks still marked for analysis
// and `analysed` analysed ones, starts the clean-up and, on the GUI thread, asks the manager
// isIdle() over and over (the window polls it during imports) until the clean-up is over. Reports
// the longest single isIdle() call, the number of calls, and the clean-up's whole time.
#include "library/LibraryManager.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace ryvo;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int orphans = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int analysed = argc > 2 ? std::atoi(argv[2]) : 0;

    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    UserDefaults defaults(home.filePath("defaults.json"));
    UserDefaults::setStandard(&defaults);
    LogCapture quiet(true);

    QString error;
    std::unique_ptr<ModelContainer> store = ModelContainer::open(home.filePath("library.store"), &error);
    if (!store) {
        std::fprintf(stderr, "store: %s\n", qPrintable(error));
        return 1;
    }
    ModelContext& main = store->mainContext();
    for (int i = 0; i < orphans + analysed; ++i) {
        TrackPtr t = Track::make();
        t->setTitle(QStringLiteral("Track %1").arg(i));
        t->setFileURL(QUrl::fromLocalFile(home.filePath(QStringLiteral("t%1.wav").arg(i))));
        t->setIsAnalyzing(i < orphans);
        if (i >= orphans) t->setAnalyzedDate(QDateTime::currentDateTimeUtc());
        main.insert(t);
    }
    if (!main.save(&error)) {
        std::fprintf(stderr, "save: %s\n", qPrintable(error));
        return 1;
    }

    LibraryManager manager;
    manager.setModelContainer(main);
    QElapsedTimer whole;
    whole.start();
    manager.cleanupOrphanedTracks();
    qint64 longestNs = 0, calls = 0;
    for (;;) {
        QElapsedTimer call;
        call.start();
        const bool idle = manager.isIdle();
        longestNs = std::max(longestNs, call.nsecsElapsed());
        ++calls;
        if (idle) break;
        QCoreApplication::processEvents();
    }
    const double wholeMs = whole.nsecsElapsed() / 1e6;
    const int left = int(main.trackCount());
    std::printf("orphans %d analysed %d: longest isIdle() %.2f ms over %lld calls; clean-up %.0f ms; %d tracks left\n", orphans,
                analysed, longestNs / 1e6, static_cast<long long>(calls), wholeMs, left);
    return left == analysed ? 0 : 2;
}
