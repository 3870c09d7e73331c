// Library store at scale. Usage: ryvo_library_scale_bench STOREFILE all|paged [runs=5]
// Make the store with `ryvo-storegen STOREFILE 100000 --lists`. Run each mode in its own process:
// the peak resident memory is the process's own.
//   all    opens the store and fetches every record sorted by tempo (a whole-library copy)
//   paged  opens the store, lists the ids sorted by tempo and reads the first page of 50 records;
//          searches a word; then scrolls to the end a page at a time, reading each page's records;
//          then, on the open store, searches words that find many, few and no tracks (and one too
//          short for the text index), each a few times
// Times are medians over `runs` (each run on a new container); peak memory covers all runs.
#include "library/ModelStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ryvo;

namespace {

double peakMB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

struct Figures {
    std::vector<double> ms;
    void add(const QElapsedTimer& t) { ms.push_back(double(t.nsecsElapsed()) / 1e6); }
    double median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
};

constexpr int kPage = 50;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: ryvo_library_scale_bench STOREFILE all|paged [runs]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QByteArray mode = argv[2];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    Figures open, first, search, scroll;
    struct Search {
        const char* word;
        size_t hits;
        double ms;
    };
    std::vector<Search> warmSearches;
    size_t count = 0, found = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        QString error;
        auto container = ModelContainer::open(path, &error);
        if (!container) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        ModelContext& ctx = container->mainContext();
        open.add(t);
        if (mode == "all") {
            t.start();
            const std::vector<TrackPtr> all = ctx.fetchTracks({.sortBy = Track::Field::smartBPM});
            first.add(t);
            count = all.size();
            continue;
        }
        t.start();
        const QVector<QUuid> ids = ctx.fetchTrackIds({});
        const std::vector<TrackPtr> page = ctx.tracks(ids.mid(0, kPage));
        first.add(t);
        count = ids.size();
        t.start();
        found = size_t(ctx.fetchTrackIds({.search = QStringLiteral("mirror")}).size());
        search.add(t);
        t.start();
        for (qsizetype at = 0; at < ids.size(); at += kPage) {
            const std::vector<TrackPtr> rows = ctx.tracks(ids.mid(at, kPage));
            if (rows.empty()) std::fprintf(stderr, "empty page at %lld\n", qlonglong(at));
        }
        scroll.add(t);
        if (run + 1 < runs) continue;
        // Searches on the open store, as typed in the window one after another.
        for (const char* word : {"mirror", "Track 04242", "rack 0", "zebra", "ck", "Mirror Coast"}) {
            Figures f;
            size_t hits = 0;
            for (int i = 0; i < 7; ++i) {
                t.start();
                hits = size_t(ctx.fetchTrackIds({.search = QString::fromUtf8(word)}).size());
                f.add(t);
            }
            warmSearches.push_back({word, hits, f.median()});
        }
    }
    std::printf("%zu tracks, mode %s, median of %d runs\n", count, mode.constData(), runs);
    std::printf("  open the store:            %8.1f ms\n", open.median());
    std::printf("  first page listed:         %8.1f ms%s\n", first.median(), mode == "all" ? " (every record fetched)" : "");
    if (mode != "all") {
        std::printf("  search \"mirror\" (%zu hits): %8.1f ms\n", found, search.median());
        std::printf("  scroll to the end:         %8.1f ms (pages of %d)\n", scroll.median(), kPage);
        for (const Search& s : warmSearches)
            std::printf("  search \"%s\" again (%zu hits): %8.1f ms (median of 7)\n", s.word, s.hits, s.ms);
    }
    std::printf("  peak resident memory:      %8.0f MB\n", peakMB());
    return 0;
}
