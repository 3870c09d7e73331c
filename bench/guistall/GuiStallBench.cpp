// GUI-thread stalls of the library column. Usage: ryvo_gui_stall_bench [tracks=50000] [files=5000]
//  1. A drag of `files` files entering the sidebar, in two shapes: text files with one audio file
//     last, and files named .mp3 whose content is no sound (a renamed download, a broken copy)
//     with a real one last. Reported: the time the GUI thread spends judging the drag now
//     (LibraryDrops::holdsImportable, names and bounded folder looks) beside the time the content
//     check it replaced takes (drops::planFiles stopping at the first importable file, which
//     still runs on the drop's worker). Warm file-system cache: a slow or network mount only
//     widens the second.
//  2. A library of `tracks` tracks searched with one and two characters, too short for the store's
//     text index, so every track is tested. Reported: the longest GUI-thread gap (a 5 ms timer
//     on it) from the keystroke until the sidebar shows the narrowed groups, beside the time the
//     same store query and grouping take when run on the GUI thread, as each keystroke did before.
#include "bench/common/GeneratedLibrary.h"
#include "bench/common/GuiStall.h"
#include "engine/DJEngine.h"
#include "library/LibraryManager.h"
#include "platform/Log.h"
#include "platform/audio/AudioOutput.h"
#include "ui/library/DropPayload.h"
#include "ui/library/LibraryDrops.h"
#include "ui/library/LibrarySidebarController.h"
#include "ui/library/SidebarGroups.h"
#include "ui/shell/TeskMainViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace ryvo;

namespace {

double msSince(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

void pumpUntil(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

void dragShapes(int files) {
    QTemporaryDir dir;
    const QByteArray wav("RIFF\x24\0\0\0WAVEfmt ", 16);
    QList<QUrl> texts, fakes;
    for (int i = 0; i < files - 1; ++i) {
        const QString t = dir.filePath(QStringLiteral("note %1.txt").arg(i));
        const QString f = dir.filePath(QStringLiteral("broken %1.mp3").arg(i));
        writeFile(t, "liner notes\n");
        writeFile(f, "not a sound at all\n");
        texts << QUrl::fromLocalFile(t);
        fakes << QUrl::fromLocalFile(f);
    }
    writeFile(dir.filePath(QStringLiteral("last.wav")), wav);
    texts << QUrl::fromLocalFile(dir.filePath(QStringLiteral("last.wav")));
    fakes << QUrl::fromLocalFile(dir.filePath(QStringLiteral("last.wav")));
    LibraryDrops drops;
    for (const auto& [name, urls] : {std::pair{"text files, audio last", texts}, std::pair{"broken .mp3 files, audio last", fakes}}) {
        double now = 1e9, contentCheck = 1e9;
        for (int round = 0; round < 5; ++round) {
            QElapsedTimer t;
            t.start();
            const bool accepted = drops.holdsImportable(urls);
            now = std::min(now, msSince(t));
            t.restart();
            const bool importable = drops::planFiles(urls, drops::probeDisk, true).importable();
            contentCheck = std::min(contentCheck, msSince(t));
            if (!accepted || !importable) std::printf("  (unexpected: accepted %d, importable %d)\n", accepted, importable);
        }
        std::printf("drag of %d files (%s): GUI thread %.3f ms now; the content check it replaced %.1f ms\n", files, name,
                    now, contentCheck);
    }
}

void shortSearches(int tracks) {
    QTemporaryDir dir;
    const QString storePath = dir.filePath(QStringLiteral("default.store"));
    bench::fillStore(storePath, {.tracks = tracks});
    QString error;
    auto container = ModelContainer::open(storePath, &error);
    if (!container) {
        std::printf("store: %s\n", qPrintable(error));
        return;
    }
    DJEngine engine(std::make_unique<audio::OfflineOutput>(44100, 512));
    TeskMainViewModel view(engine, *container, [] { return std::unique_ptr<LibraryManager>(); });
    view.handleAppear();
    pumpUntil([&] { return !view.isReadingLibrary() && view.libraryIds().size() == tracks; });
    LibrarySidebarController sidebar;
    sidebar.setWindow(&view);
    for (const QString& text : {QStringLiteral("D"), QStringLiteral("De"), QStringLiteral("Dee")}) {
        // As each keystroke ran before: the store's query and the grouping on the GUI thread.
        double before = 1e9;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer t;
            t.start();
            SidebarQuery q;
            q.searchText = text;
            q.matching = view.context().fetchTrackIds({.search = text});
            const auto groups = buildSidebarGroups(view.libraryIds(), {}, q);
            before = std::min(before, msSince(t));
            (void)groups;
        }
        // Now: the keystroke, then the event loop runs until the narrowed groups are shown.
        sidebar.clearSearch();
        pumpUntil([&] { return !sidebar.isSearching(); });
        bench::GuiStallMeter meter;
        QElapsedTimer t;
        t.start();
        sidebar.setSearchText(text);
        pumpUntil([&] { return !sidebar.isSearching(); });
        const double shown = msSince(t);
        std::printf("search \"%s\" over %d tracks: longest GUI-thread gap %.1f ms now (groups shown after %.1f ms); "
                    "query and grouping on the GUI thread as before %.1f ms\n",
                    qPrintable(text), tracks, meter.worstMs(), shown, before);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    LogCapture quiet;
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int files = argc > 2 ? std::atoi(argv[2]) : 5000;
    dragShapes(files);
    shortSearches(tracks);
    return 0;
}
