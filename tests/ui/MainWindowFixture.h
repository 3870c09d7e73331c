// The main window's state without QML: a real engine rendering offline, a real store in a private
// home, the shared clock on manual time, and a library manager whose analysis is a stand-in that
// reads the tempo from the file name ("… 128bpm.wav").
#pragma once

#include "engine/DJEngine.h"
#include "library/LibraryManager.h"
#include "library/ModelStore.h"
#include "library/PlaylistManager.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "support/StoreSql.h"
#include "support/TestEnv.h"
#include "ui/shell/TeskMainViewModel.h"

#include "tools/common/WavWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace ryvo::test {

// A stand-in analysis: tempo from "<n>bpm" in the file name (120 without), key 8A, genre House;
// a name with "too long" in it fails as the analysis refuses a file over its bound.
inline std::optional<AnalysisResult> fakeAnalysis(const QString& path, QString* error) {
    if (!QFileInfo::exists(path)) {
        if (error) *error = QStringLiteral("The file could not be opened");
        return std::nullopt;
    }
    if (QFileInfo(path).fileName().contains(QStringLiteral("too long"))) {
        if (error) *error = QStringLiteral("AnalysisError.bufferCreationFailed");
        return std::nullopt;
    }
    AnalysisResult r;
    r.filename = QFileInfo(path).fileName();
    const auto m = QRegularExpression(QStringLiteral("(\\d+)bpm")).match(r.filename);
    r.bpm = m.hasMatch() ? m.captured(1).toDouble() : 120.0;
    r.smartBPM = r.bpm;
    r.camelotKey = QStringLiteral("8A");
    r.keySignature = QStringLiteral("A minor");
    r.energy = 0.7;
    r.genre = QStringLiteral("House");
    r.duration = 2.0;
    r.cueOut = 2.0;
    r.beatGrid = std::vector<double>{0.0, 0.5, 1.0, 1.5};
    r.beatGridSampleFrames = std::vector<int64_t>{0, 22050, 44100, 66150};
    r.beatGridSampleRate = 44100.0;
    return r;
}

inline TrackAnalysisServices fakeServices() {
    TrackAnalysisServices s;
    s.makeAnalyzer = [] {
        return [](const QString& path, const std::optional<QString>&, const CancellationToken&, QString* error) {
            return fakeAnalysis(path, error);
        };
    };
    return s;
}

class MainWindowTest : public ::testing::Test {
protected:
    TempHome home;
    ManualClock clock;
    ManualClock::Scope clockScope{clock};
    LogCapture log;
    std::unique_ptr<ModelContainer> container;
    std::unique_ptr<DJEngine> engine;
    audio::OfflineOutput* output = nullptr;   // the engine's
    std::unique_ptr<TeskMainViewModel> view;

    void SetUp() override {
        QString error;
        container = ModelContainer::open(storePath(), &error);
        ASSERT_NE(container, nullptr) << error.toStdString();
        auto offline = std::make_unique<audio::OfflineOutput>(44100, 512);
        output = offline.get();
        engine = std::make_unique<DJEngine>(std::move(offline));
        view = std::make_unique<TeskMainViewModel>(*engine, *container, [] {
            return std::make_unique<LibraryManager>(fakeServices());
        });
        view->setAnalyzerFactory([] {
            return AnalyzeTrackFn([](const QString& path, const std::optional<QString>&, const CancellationToken&,
                                     QString* error) { return fakeAnalysis(path, error); });
        });
        pumpEvents();
    }
    void TearDown() override {
        view.reset();
        // Let the engine's start-up timers fire before it goes.
        clock.advance(1.0);
        engine.reset();
        container.reset();
    }

    QString storePath() const { return home.file(QStringLiteral("default.store")); }
    ModelContext& context() { return container->mainContext(); }

    // A 2 s stereo sine as 16-bit WAV in the home folder; returns its path.
    QString makeWav(const QString& name, double seconds = 2.0) {
        const QString path = home.file(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        std::vector<float> v(size_t(seconds * 44100));
        for (size_t i = 0; i < v.size(); ++i) v[i] = float(0.3 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / 44100));
        wav::writePlanar(path, {v, v}, 44100);
        return path;
    }

    // A track in the store (saved), its file a real WAV unless `withFile` is false.
    TrackPtr addTrack(const QString& title, double bpm, bool withFile = true) {
        auto t = Track::make();
        t->setTitle(title);
        t->setArtist(QStringLiteral("Artist"));
        t->setFilename(title + QStringLiteral(".wav"));
        t->setBpm(bpm);
        t->setSmartBPM(bpm);
        t->setCamelotKey(QStringLiteral("8A"));
        t->setGenre(QStringLiteral("House"));
        t->setDuration(2.0);
        t->setCueOut(2.0);
        if (withFile) {
            const QUrl url = QUrl::fromLocalFile(makeWav(title + QStringLiteral(".wav")));
            t->setFileURL(url);
            t->setBookmarkData(url.toEncoded());
        }
        context().insert(t);
        EXPECT_TRUE(context().save());
        return t;
    }

    // The window appears and has read the library for its list and the engine.
    void appear() {
        view->handleAppear();
        pumpUntil([&] { return !view->isReadingLibrary(); });
        pumpEvents();
    }

    // Waits for the library manager and the window's own workers to finish.
    bool settle(int timeoutMs = 10000) {
        const bool idle = pumpUntil(
            [&] {
                LibraryManager* m = view->libraryManager();
                return (!m || m->isIdle()) && !view->folderImportsRunning() && view->tagWritesInFlight() == 0;
            },
            timeoutMs);
        // The workers' last saves reach the main context on the GUI thread.
        for (int i = 0; i < 3; ++i) pumpEvents();
        return idle;
    }

    // Makes the store refuse writes of one kind ("UPDATE", "DELETE", "INSERT") on one table.
    void refuse(const char* what, const char* table) {
        const QByteArray sql = QByteArray("CREATE TRIGGER refuse_") + what + "_" + table + " BEFORE " + what + " ON " +
                               table + " BEGIN SELECT RAISE(ABORT, 'disk full'); END;";
        ASSERT_TRUE(execSql(storePath(), sql.constData()));
    }

    QStringList titles(const QVector<TrackPtr>& tracks) const {
        QStringList out;
        for (const TrackPtr& t : tracks) out << t->title();
        return out;
    }
};

} // namespace ryvo::test
