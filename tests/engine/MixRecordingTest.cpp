// Mix recording: the recorded file against the render it recorded, the tracklist as CSV, failures
// while starting and writing, and the live analysis going on meanwhile.
#include "EngineFixture.h"

#include "engine/MixRecorder.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "support/VoicePeer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>

using namespace ryvo;
using namespace ryvo::test;

namespace {

using Row = MixRecorder::TrackTransition;

// RFC 4180 reader: records of fields; false when the text is not valid CSV.
bool parseCsv(const QString& text, QList<QStringList>& records) {
    QStringList record;
    QString fieldText;
    bool inQuotes = false, quotedField = false, fieldStarted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    fieldText += '"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                fieldText += c;
            }
        } else if (c == '"') {
            if (fieldStarted) return false;   // a quote inside an unquoted field
            inQuotes = quotedField = fieldStarted = true;
        } else if (c == ',' || c == '\n') {
            record << fieldText;
            fieldText.clear();
            quotedField = fieldStarted = false;
            if (c == '\n') {
                records << record;
                record.clear();
            }
        } else {
            if (quotedField) return false;    // text after a closing quote
            fieldText += c;
            fieldStarted = true;
        }
    }
    return !inQuotes && record.isEmpty() && fieldText.isEmpty();
}

const QStringList kHeader = {"Track #", "Track Name", "Artist", "Mix Start Time", "BPM", "Key", "Genre",
                             "Track Entry Point", "Transition Out At", "Crossfade Duration", "Transition Type"};

TEST(Tracklist, IsValidCsvWhateverTheTitlesHold) {
    Row plain{1, "Intro", "DJ One", 0.4, 127.9, "8A", "House", "Mix Start", 12.0, std::nullopt, std::nullopt};
    Row tricky{2, "Hello, \"World\"", std::nullopt, 3725.9, 128.0, std::nullopt, std::nullopt, "Blend, long", 0, 305.4, 16.0};
    Row formula{3, "=HYPERLINK(\"x\")", "+Artist", 60, 120, "@1", "-Genre", "=cmd", 1, 2, 3.26};
    Row lines{4, "Line\nbreak", "", 59.99, NAN, "", "", "Cut", INFINITY, -5, NAN};
    const QString text = MixRecorder::tracklistText({plain, tricky, formula, lines});
    EXPECT_TRUE(text.startsWith(kHeader.join(',') + "\n"));
    EXPECT_TRUE(text.endsWith('\n'));
    EXPECT_FALSE(text.contains('\r'));

    QList<QStringList> records;
    ASSERT_TRUE(parseCsv(text, records)) << text.toStdString();
    ASSERT_EQ(records.size(), 5);
    EXPECT_EQ(records[0], kHeader);
    const QList<QStringList> expected = {
        {"1", "Intro", "DJ One", "00:00:00", "127", "8A", "House", "00:00:12", "N/A", "N/A", "Mix Start"},
        {"2", "Hello, \"World\"", "Unknown", "01:02:05", "128", "N/A", "N/A", "00:00:00", "00:05:05", "16.0s", "Blend, long"},
        {"3", "'=HYPERLINK(\"x\")", "'+Artist", "00:01:00", "120", "'@1", "'-Genre", "00:00:01", "00:00:02", "3.3s", "'=cmd"},
        {"4", "Line\nbreak", "", "00:00:59", "N/A", "", "", "N/A", "00:00:00", "N/A", "Cut"},
    };
    for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(records[i + 1], expected[i]) << i;

    // Plain fields keep the column layout: names, artists and genres quoted, the rest bare.
    EXPECT_TRUE(text.contains("\n1,\"Intro\",\"DJ One\",00:00:00,127,8A,\"House\",00:00:12,N/A,N/A,Mix Start\n"));
    EXPECT_EQ(MixRecorder::tracklistText({}), kHeader.join(',') + "\n");
}

TEST(Tracklist, ClockTimes) {
    const std::pair<double, const char*> cases[] = {{0, "00:00:00"}, {59.999, "00:00:59"}, {3725.9, "01:02:05"},
                                                    {360000, "100:00:00"}, {-3, "00:00:00"}, {NAN, "N/A"},
                                                    {INFINITY, "N/A"}, {1e300, "N/A"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(MixRecorder::formatTime(seconds), text) << seconds;
}

// A file on a disk that fills up after `budget` bytes.
// A file that takes `budget` bytes, then fails each write with `reason`; with none, the device
// keeps its default "Unknown error", as a file on a disk that took part of a write may.
class FullDisk : public QFile {
public:
    FullDisk(const QString& path, qint64 budget, const char* reason = "No space left on device")
        : QFile(path), m_budget(budget), m_reason(reason) {}

protected:
    qint64 writeData(const char* data, qint64 len) override {
        const qint64 fit = std::min(len, m_budget - m_written);
        if (fit > 0) m_written += QFile::writeData(data, fit);
        if (fit < len) {
            if (*m_reason) setErrorString(QString::fromUtf8(m_reason));
            return -1;
        }
        return len;
    }

private:
    qint64 m_budget;
    const char* m_reason;
    qint64 m_written = 0;
};

struct Probe {
    QString codec;
    int sampleRate = 0, channels = 0;
    double duration = 0;
};

std::optional<Probe> ffprobe(const QString& path) {
    const QString exe = QStandardPaths::findExecutable("ffprobe");
    if (exe.isEmpty()) return std::nullopt;
    QProcess p;
    p.start(exe, {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels:format=duration", "-of",
                  "default=nw=1", path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return Probe{};
    Probe r;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        const QString key = line.section('=', 0, 0), value = line.section('=', 1);
        if (key == "codec_name") r.codec = value;
        if (key == "sample_rate") r.sampleRate = value.toInt();
        if (key == "channels") r.channels = value.toInt();
        if (key == "duration") r.duration = value.toDouble();
    }
    return r;
}

// Lag of `b` behind `a` (0 … maxLag) and the normalised correlation at that lag over `length`
// samples from `from`.
std::pair<int, double> bestLag(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t length,
                               int maxLag) {
    auto corr = [&](int lag, size_t n) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = from; i < from + n && i + size_t(lag) < b.size() && i < a.size(); ++i) {
            ab += double(a[i]) * b[i + size_t(lag)];
            aa += double(a[i]) * a[i];
            bb += double(b[i + size_t(lag)]) * b[i + size_t(lag)];
        }
        return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
    };
    int best = 0;
    double bestCorr = -2;
    for (int lag = 0; lag <= maxLag; ++lag) {
        const double c = corr(lag, 4096);
        if (c > bestCorr) {
            bestCorr = c;
            best = lag;
        }
    }
    return {best, corr(best, length)};
}

// A programme with some life in it: three drifting tones and a little noise, different per side.
std::vector<float> programme(double seconds, double rate, int side) {
    std::vector<float> v(size_t(seconds * rate));
    uint32_t noise = 12345 + uint32_t(side);
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / rate;
        noise = noise * 1664525u + 1013904223u;
        const double n = (double(noise >> 8) / double(1 << 24) - 0.5) * 0.05;
        v[i] = float(0.25 * std::sin(2 * std::numbers::pi * (220 + 30 * side) * t + 3 * std::sin(0.7 * t)) +
                     0.15 * std::sin(2 * std::numbers::pi * 1375 * t * (1 + 0.01 * std::sin(0.3 * t))) +
                     0.1 * std::sin(2 * std::numbers::pi * 5200 * t) * (0.5 + 0.5 * std::sin(2 * t)) + n);
    }
    return v;
}

// Noise of its own per seed, smoothed so the encoder keeps its waveform: where a track's audio
// lies in a recording is found by correlating the recording with it.
std::vector<float> smoothNoise(double seconds, double rate, uint32_t seed) {
    std::vector<float> v(size_t(seconds * rate));
    float y = 0;
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        y += 0.3f * (float(double(seed >> 8) / double(1 << 24) - 0.5) - y);
        x = 2.0f * y;
    }
    return v;
}

// The lag (within ±`maxLag`) at which `part` of `source` best matches `recording` placed at
// `at`, and that match's normalised correlation.
std::pair<int, double> lagAround(const std::vector<float>& recording, int64_t at, const std::vector<float>& source, int64_t from,
                                 int64_t length, int maxLag) {
    int best = 0;
    double bestCorr = -2;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (int64_t i = 0; i < length; ++i) {
            const int64_t r = at + lag + i, s = from + i;
            if (r < 0 || r >= int64_t(recording.size()) || s < 0 || s >= int64_t(source.size())) continue;
            ab += double(recording[size_t(r)]) * source[size_t(s)];
            aa += double(recording[size_t(r)]) * recording[size_t(r)];
            bb += double(source[size_t(s)]) * source[size_t(s)];
        }
        const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
        if (c > bestCorr) {
            bestCorr = c;
            best = lag;
        }
    }
    return {best, bestCorr};
}

class RecordingTest : public EngineTest {
protected:
    double rate = 44100;
    VoicePeer backend;   // receives the recording states
    qsizetype statesBefore = 0;   // those of earlier engines

    void SetUp() override {
        UserDefaults::standard().set("wemboURL", backend.url());
        EngineTest::SetUp();
        ASSERT_TRUE(waitForVoiceBackend());
    }
    void useRate(double r) {
        rate = r;
        engine.reset();
        auto o = std::make_unique<audio::OfflineOutput>(rate, 512);
        out = o.get();
        engine = std::make_unique<DJEngine>(std::move(o));
        pumpEvents();
        clock.advance(0.2);   // the analysis tap goes in
        ASSERT_TRUE(waitForVoiceBackend());
        statesBefore = backend.events("recording_state").size();
    }
    TrackPtr stereoTrack(const QString& title, double seconds, std::vector<std::vector<float>> channels = {}) {
        const QString path = home.file(title + ".wav");
        if (channels.empty()) channels = {programme(seconds, rate, 0), programme(seconds, rate, 1)};
        wav::writePlanar(path, channels, int(rate));
        auto t = Track::make();
        t->setTitle(title);
        t->setArtist("Artist, \"The\"");
        t->setGenre("House");
        t->setSmartBPM(124.6);
        t->setCamelotKey("8A");
        t->setDuration(seconds);
        t->setCueIn(7.5);
        t->setBookmarkData(QUrl::fromLocalFile(path).toEncoded());
        return t;
    }
    // Renders in one-second steps, letting the recorder's writer keep up (rendering offline runs
    // far faster than real time).
    std::vector<float> renderRecorded(double seconds) {
        std::vector<float> v;
        for (int64_t done = 0, total = int64_t(seconds * rate); done < total;) {
            const int64_t n = std::min<int64_t>(int64_t(rate), total - done);
            out->renderInto(v, n);
            done += n;
            engine->pumpAudioEvents();
            pumpEvents();
            EXPECT_TRUE(pumpUntil([&] { return engine->mixRecorder().framesPending() < MixRecorder::kTapFrames; }, 20000));
        }
        return v;
    }
    // The recording states the voice backend received, oldest first (each delivered before the
    // next is reported: every report is followed by a call of this).
    QList<bool> recordingStates() const {
        EXPECT_TRUE(pumpUntil([&] { return engine->wemboBridge().pendingRequests() == 0; }, 5000));
        QList<bool> states;
        for (const QJsonObject& e : backend.events("recording_state").mid(statesBefore))
            states << e.value("data").toObject().value("is_recording").toBool();
        return states;
    }
    // Records a mix of three tracks with crossfades: the first plays when the recording starts and
    // blends into the second, and the third is still fading in `lastSeconds` after its blend
    // began, when the recording stops. The clock follows the audio, so the crossfades' steps run;
    // `wallPerAudio` above 1 has it run ahead of the audio, as when the output underruns.
    void recordBlendedMix(const std::vector<TrackPtr>& t, double wallPerAudio, double lastSeconds, std::optional<QUrl>* url) {
        engine->setMixingIntensity(MixingIntensity::intelligentCrossfade);
        engine->setAutoTransitionEnabled(false);
        for (const auto& track : t) track->setCueIn(16);
        select(t[0]);
        ASSERT_TRUE(load(t[1], 2, true));
        engine->play();
        const auto run = [&](double seconds) {
            for (double done = 0; done < seconds; done += 0.1) {
                std::vector<float> v;
                out->renderInto(v, int64_t(0.1 * rate));
                clock.advance(0.1 * wallPerAudio);
                engine->pumpAudioEvents();
                pumpEvents();
                ASSERT_TRUE(pumpUntil([&] { return engine->mixRecorder().framesPending() < MixRecorder::kTapFrames; }, 20000));
            }
        };
        run(1.5);
        engine->startRecording();
        run(1.0);
        engine->triggerTransition();
        ASSERT_TRUE(engine->isTransitioning());
        run(7.0);
        ASSERT_FALSE(engine->isTransitioning());
        ASSERT_EQ(engine->currentTrack(), t[1]);
        ASSERT_TRUE(load(t[2], 1, true));
        engine->triggerTransition();
        ASSERT_TRUE(engine->isTransitioning());
        run(lastSeconds);
        *url = stop();
        ASSERT_TRUE(url->has_value());
        engine->stop();
    }
    std::optional<QUrl> stop() {
        bool finished = false;
        std::optional<QUrl> url;
        engine->stopRecording([&](std::optional<QUrl> u) {
            finished = true;
            url = u;
        });
        EXPECT_TRUE(pumpUntil([&] { return finished; }, 30000));
        return url;
    }
};

TEST_F(RecordingTest, RecordingIsAnAacFileOfWhatWasRenderedWithItsTracklist) {
    struct Case {
        double rate, seconds;
    };
    for (const Case c : {Case{48000, 60}, Case{44100, 6}}) {
        SCOPED_TRACE(c.rate);
        useRate(c.rate);
        const auto t = stereoTrack("=Set \"Opener\", part 1", c.seconds + 2);
        select(t);
        engine->setMasterVolume(0.9f);
        engine->play();
        renderRecorded(0.5);
        log.clear();
        const uint64_t passesBefore = engine->audioAnalyzer().passes();

        engine->startRecording();
        ASSERT_TRUE(engine->isRecordingMix());
        engine->startRecording();
        EXPECT_TRUE(log.contains("⚠️ Already recording"));
        // The recorder reads beside the analyser, which keeps its reader and keeps analysing.
        EXPECT_EQ(engine->outputMixer().tap().readerCount(), 2);
        EXPECT_EQ(recordingStates(), QList<bool>({true}));

        const auto rendered = renderRecorded(c.seconds / 2);
        clock.advance(c.seconds / 2);
        EXPECT_NEAR(engine->mixRecorder().recordingDuration(), c.seconds / 2, 0.1 + 1e-9);
        engine->mixRecorder().updateTransitionOut(c.seconds / 2 - 1, 8.0);
        engine->mixRecorder().logTrack(*t, "Blend", std::nullopt, std::nullopt, 30.0);
        auto rest = renderRecorded(c.seconds / 2);
        clock.advance(c.seconds / 2);
        std::vector<float> all = rendered;
        all.insert(all.end(), rest.begin(), rest.end());
        EXPECT_TRUE(pumpUntil([&] { return engine->audioAnalyzer().passes() > passesBefore + 2; }));

        const auto url = stop();
        ASSERT_TRUE(url.has_value());
        EXPECT_FALSE(engine->isRecordingMix());
        EXPECT_EQ(recordingStates(), QList<bool>({true, false}));
        EXPECT_EQ(engine->outputMixer().tap().readerCount(), 1);
        EXPECT_FALSE(log.contains("analysis tap"));
        const QString path = url->toLocalFile();
        EXPECT_TRUE(log.contains("🎙️ Recording stopped: " + QFileInfo(path).fileName()));

        if (auto probe = ffprobe(path)) {
            EXPECT_EQ(probe->codec, "aac");
            EXPECT_EQ(probe->sampleRate, int(c.rate));
            EXPECT_EQ(probe->channels, 2);
            EXPECT_NEAR(probe->duration, c.seconds, 0.1);
        }
        QString error;
        const auto decoded = decodeAudioFile(path, &error);
        ASSERT_TRUE(decoded.has_value()) << error.toStdString();
        EXPECT_EQ(decoded->sampleRate, c.rate);
        ASSERT_EQ(decoded->channels, 2);
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<float> ref(all.size() / 2);
            for (size_t i = 0; i < ref.size(); ++i) ref[i] = all[2 * i + size_t(ch)];
            const auto& rec = decoded->channelData[size_t(ch)];
            const auto [lag, corr] = bestLag(ref, rec, size_t(c.rate), ref.size() - size_t(c.rate) - 4096, 4096);
            EXPECT_LE(lag, 2048);   // the encoder's priming
            EXPECT_GT(corr, 0.995) << "channel " << ch;
            std::vector<float> aligned(rec.begin() + lag, rec.begin() + lag + long(std::min(ref.size(), rec.size() - size_t(lag))));
            EXPECT_NEAR(rms(aligned) / rms(ref, 0, aligned.size()), 1.0, 0.02);
        }

        // The tracklist beside it: the row written at the start, completed, and the row logged later.
        QFile csv(QFileInfo(path).path() + "/" + QFileInfo(path).completeBaseName() + ".csv");
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
        QList<QStringList> records;
        ASSERT_TRUE(parseCsv(QString::fromUtf8(csv.readAll()), records));
        ASSERT_EQ(records.size(), 3);
        const QString half = MixRecorder::formatTime(c.seconds / 2);
        // The playing track enters the recording where it was (half a second in), not at its cue-in.
        EXPECT_EQ(records[1], QStringList({"1", "'" + t->title(), t->artist(), "00:00:00", "124", "8A", "House", "00:00:00",
                                           MixRecorder::formatTime(c.seconds / 2 - 1), "8.0s", "Mix Start"}));
        EXPECT_EQ(records[2], QStringList({"2", "'" + t->title(), t->artist(), half, "124", "8A", "House", "00:00:30",
                                           "N/A", "N/A", "Blend"}));
        engine->stop();
    }
}

TEST_F(RecordingTest, WriteFailureStopsTheRecordingReportsItAndKeepsAPlayableFile) {
    useRate(44100);
    select(stereoTrack("Long", 14));
    engine->play();
    QString failingPath;
    engine->mixRecorder().setDeviceFactory([&](const QString& path) -> std::unique_ptr<QIODevice> {
        failingPath = path;
        auto f = std::make_unique<FullDisk>(path, 160 * 1024);   // about five seconds at 256 kbit/s
        f->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        return f;
    });
    QStringList reported;
    QObject::connect(engine.get(), &DJEngine::recordingFailed, [&](const QString& m) { reported << m; });
    engine->startRecording();
    ASSERT_TRUE(engine->isRecordingMix());
    for (int i = 0; i < 12 && engine->isRecordingMix(); ++i) {
        out->renderInto(*std::make_unique<std::vector<float>>(), int64_t(rate));
        pumpUntil([&] { return !engine->isRecordingMix() || engine->mixRecorder().framesPending() < MixRecorder::kTapFrames; }, 20000);
    }
    ASSERT_TRUE(pumpUntil([&] { return !engine->isRecordingMix(); }, 20000));
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].contains("No space left on device")) << reported[0].toStdString();
    // The user learns how much was saved, where, and that its tracklist is beside it.
    EXPECT_TRUE(reported[0].contains(QRegularExpression("stopped after 00:00:0[3-6]; what was recorded until then is saved in "
                                                        + QRegularExpression::escape(QFileInfo(failingPath).fileName()) +
                                                        " with its tracklist")))
        << reported[0].toStdString();
    QFile csv(QFileInfo(failingPath).path() + "/" + QFileInfo(failingPath).completeBaseName() + ".csv");
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    QList<QStringList> records;
    ASSERT_TRUE(parseCsv(QString::fromUtf8(csv.readAll()), records));
    ASSERT_EQ(records.size(), 2) << "the header and the track that started the recording";
    EXPECT_EQ(records[1].value(1), "Long");
    EXPECT_TRUE(log.contains("❌ Recording failed: "));
    EXPECT_FALSE(engine->mixRecorder().isRecording());
    EXPECT_EQ(engine->outputMixer().tap().readerCount(), 1);
    EXPECT_EQ(recordingStates(), QList<bool>({true, false}));

    // What reached the disk before it filled decodes: a few seconds of audio.
    QString error;
    const auto decoded = decodeAudioFile(failingPath, &error);
    ASSERT_TRUE(decoded.has_value()) << error.toStdString();
    EXPECT_GT(decoded->frames(), int64_t(3 * rate));
    EXPECT_LT(decoded->frames(), int64_t(6 * rate));

    // Stopping afterwards has nothing to stop.
    log.clear();
    EXPECT_FALSE(stop().has_value());
    EXPECT_TRUE(log.contains("⚠️ Not recording"));
}

// A write the device fails without giving a reason is reported by what the disk did, never as
// "Unknown error"; a reason the device gives is kept.
TEST(AacFileWriterFailures, AWriteTheDeviceRefusesIsReportedWithAReason) {
    const struct {
        const char* deviceReason;
        const char* reported;
    } cases[] = {{"No space left on device", "No space left on device"}, {"", "the disk took only part of the data"}};
    std::vector<float> block(size_t(4096) * 2);
    for (size_t i = 0; i < block.size(); ++i) block[i] = float(0.5 * std::sin(double(i) * 0.031));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        TempHome home;
        auto device = std::make_unique<FullDisk>(home.file(QStringLiteral("mix.m4a")), 64 * 1024, c.deviceReason);
        ASSERT_TRUE(device->open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        AacFileWriter writer;
        QString error;
        ASSERT_TRUE(writer.open(std::move(device), 44100, 2, 256000, &error)) << error.toStdString();
        bool ok = true;
        for (int i = 0; i < 200 && ok; ++i) ok = writer.write(block.data(), 4096, &error);   // about 18 s
        if (ok) ok = writer.finish(&error);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reported))) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("Unknown error"))) << error.toStdString();
    }
}

TEST_F(RecordingTest, EngineGoingAwayWhileRecordingFinishesThePlayableFile) {
    useRate(44100);
    select(stereoTrack("Short", 3));
    engine->play();
    engine->startRecording();
    ASSERT_TRUE(engine->isRecordingMix());
    const QString path = engine->mixRecorder().recordingURL()->toLocalFile();
    renderRecorded(2);
    engine.reset();
    QString error;
    const auto decoded = decodeAudioFile(path, &error);
    ASSERT_TRUE(decoded.has_value()) << error.toStdString();
    EXPECT_NEAR(double(decoded->frames()) / rate, 2.0, 0.05);
}

TEST_F(RecordingTest, StartsInTheSameSecondGetTheirOwnFilesAndAnUnwritableFolderIsReported) {
    useRate(44100);
    const QString stamp = clock.currentDateTime().toLocalTime().toString("yyyy-MM-dd_HH-mm-ss");
    QStringList names;
    for (int i = 0; i < 2; ++i) {
        engine->startRecording();
        ASSERT_TRUE(engine->isRecordingMix());
        renderRecorded(0.5);
        const auto url = stop();
        ASSERT_TRUE(url.has_value());
        names << QFileInfo(url->toLocalFile()).fileName();
    }
    EXPECT_EQ(names, QStringList({"Ryvo_Mix_" + stamp + ".m4a", "Ryvo_Mix_" + stamp + "_2.m4a"}));
    EXPECT_TRUE(QFile::exists(QDir(paths::documents()).filePath("Ryvo_Mix_" + stamp + ".csv")));
    EXPECT_TRUE(QFile::exists(QDir(paths::documents()).filePath("Ryvo_Mix_" + stamp + "_2.csv")));
    // Without a current track the tracklist has its header only.
    QFile csv(QDir(paths::documents()).filePath("Ryvo_Mix_" + stamp + ".csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll(), (kHeader.join(',') + "\n").toUtf8());

    // A Documents "folder" that is a file: nothing starts, the analyser's reader stays alone.
    QDir(paths::documents()).removeRecursively();
    QFile blocker(paths::documents());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    log.clear();
    const auto states = recordingStates();
    engine->startRecording();
    EXPECT_FALSE(engine->isRecordingMix());
    EXPECT_TRUE(log.contains("❌ Failed to start recording: "));
    EXPECT_EQ(engine->outputMixer().tap().readerCount(), 1);
    EXPECT_EQ(recordingStates(), states);

    // Rows are logged only while recording; a new recording numbers from 1 again.
    auto t = Track::make();
    t->setTitle("Late");
    engine->mixRecorder().logTrack(*t, "Blend", std::nullopt, std::nullopt, 0);
    EXPECT_EQ(engine->mixRecorder().currentTrackNumber(), 0);
}

// The tracklist of a mix with transitions: each incoming track's entry is where its deck started to
// be heard (a crossfade starts it from its beginning, whatever its analysed cue-in), and a track
// still mixing in when the recording stops has its row.
TEST_F(RecordingTest, TracklistEntriesAreWhereEachTrackWasHeardAndATrackMixingInAtTheStopIsListed) {
    useRate(44100);
    std::optional<QUrl> url;
    ASSERT_NO_FATAL_FAILURE(recordBlendedMix({stereoTrack("Alpha", 12), stereoTrack("Bravo", 12), stereoTrack("Charlie", 12)}, 1.0, 1.0, &url));

    QFile csv(QFileInfo(url->toLocalFile()).path() + "/" + QFileInfo(url->toLocalFile()).completeBaseName() + ".csv");
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    QList<QStringList> records;
    ASSERT_TRUE(parseCsv(QString::fromUtf8(csv.readAll()), records));
    ASSERT_EQ(records.size(), 4) << "a track mixing in at the stop is left out";
    const struct {
        const char* title;
        const char* entry;
    } rows[] = {{"Alpha", "00:00:01"}, {"Bravo", "00:00:00"}, {"Charlie", "00:00:00"}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].title);
        EXPECT_EQ(records[i + 1].value(1), QString::fromUtf8(rows[i].title));
        EXPECT_EQ(records[i + 1].value(7), QString::fromUtf8(rows[i].entry));
    }
    EXPECT_EQ(records[1].value(10), QStringLiteral("Mix Start"));
}

// Where a frame of the output lies in the file: frames the tap dropped are not in it, and a
// dropped frame lies where the file goes on after it.
TEST(Tracklist, OutputFramesMapToTheFileWithoutTheFramesItLacks) {
    const std::vector<audio::TapReader::Gap> gaps = {{100, 50}, {300, 20}};   // output 100-149 and 350-369 lost
    const std::pair<int64_t, int64_t> cases[] = {{0, 0}, {99, 99}, {100, 100}, {149, 100}, {150, 100}, {151, 101},
                                                 {349, 299}, {350, 300}, {369, 300}, {370, 300}, {400, 330}};
    for (const auto& [output, file] : cases) EXPECT_EQ(MixRecorder::fileFrame(output, gaps), file) << output;
    EXPECT_EQ(MixRecorder::fileFrame(5000, {}), 5000);
}

// Each row's time is where its track is first heard in the recorded file, as the file's own audio
// shows: the opener where the recording starts, a blended track where its fade begins (not where
// the fade ends), and a track still fading in at the stop likewise. The wall clock runs half as
// fast again as the audio (the output underruns), which must move nothing.
TEST_F(RecordingTest, TracklistTimesAreWhereEachTrackIsFirstHeardInTheFile) {
    useRate(44100);
    std::vector<std::vector<float>> sources;
    std::vector<TrackPtr> tracks;
    for (uint32_t i = 0; i < 3; ++i) {
        sources.push_back(smoothNoise(14, rate, 1000 * (i + 1)));
        tracks.push_back(stereoTrack(QStringLiteral("Noise %1").arg(i + 1), 14, {sources.back(), smoothNoise(14, rate, 1000 * (i + 1) + 7)}));
    }
    std::optional<QUrl> url;
    ASSERT_NO_FATAL_FAILURE(recordBlendedMix(tracks, 1.5, 2.0, &url));

    const auto rows = engine->mixRecorder().transitions();
    ASSERT_EQ(rows.size(), 3);
    QString error;
    const auto decoded = decodeAudioFile(url->toLocalFile(), &error);
    ASSERT_TRUE(decoded.has_value()) << error.toStdString();
    const auto& left = decoded->channelData[0];
    QFile csv(QFileInfo(url->toLocalFile()).path() + "/" + QFileInfo(url->toLocalFile()).completeBaseName() + ".csv");
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    QList<QStringList> records;
    ASSERT_TRUE(parseCsv(QString::fromUtf8(csv.readAll()), records));
    ASSERT_EQ(records.size(), 4);

    // Half a second of each track, from a moment where it is well in: the file at the row's time
    // plus that moment against the track from its entry plus the same moment.
    const double intoTrack[] = {0.5, 2.0, 1.0};
    std::optional<int> priming;   // the encoder's delay, the same for every row
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].trackName.toStdString());
        EXPECT_EQ(rows[i].trackName, tracks[size_t(i)]->title());
        EXPECT_EQ(records[i + 1].value(3), MixRecorder::formatTime(rows[i].mixStartTime));
        const int64_t at = std::llround((rows[i].mixStartTime + intoTrack[i]) * rate);
        const int64_t from = std::llround((rows[i].trackEntryPoint + intoTrack[i]) * rate);
        ASSERT_LT(at + int64_t(rate / 2), int64_t(left.size())) << "the row lies past the file's end";
        const auto [lag, corr] = lagAround(left, at, sources[size_t(i)], from, int64_t(rate / 2), 3000);
        EXPECT_GT(corr, 0.3) << "the track's audio is not where its row puts it (best lag " << lag << ")";
        if (!priming) priming = lag;
        EXPECT_GE(lag, 0);
        EXPECT_LE(lag, 2048) << "the encoder's priming is at most 2048 frames";
        EXPECT_NEAR(lag, *priming, 64) << "row " << i << " is " << lag - *priming << " frames off";
    }
}

// A recording started in the middle of a blend: the file opens on both decks, and the tracklist
// lists the two tracks at its start, each with the place its deck played then (the incoming track
// well past the cue it entered at), once each, and nothing else.
TEST_F(RecordingTest, ARecordingStartedInABlendListsBothTracksWhereTheirDecksPlay) {
    useRate(44100);
    std::vector<std::vector<float>> sources;
    std::vector<TrackPtr> tracks;
    for (uint32_t i = 0; i < 2; ++i) {
        sources.push_back(smoothNoise(20, rate, 500 * (i + 3)));
        tracks.push_back(stereoTrack(QStringLiteral("Noise %1").arg(i + 1), 20, {sources.back(), smoothNoise(20, rate, 500 * (i + 3) + 7)}));
    }
    engine->setMixingIntensity(MixingIntensity::intelligentCrossfade);
    engine->setAutoTransitionEnabled(false);
    select(tracks[0]);
    ASSERT_TRUE(load(tracks[1], 2, true));
    engine->play();
    const auto run = [&](double seconds) {
        for (double done = 0; done < seconds; done += 0.1) {
            std::vector<float> v;
            out->renderInto(v, int64_t(0.1 * rate));
            clock.advance(0.1);
            engine->pumpAudioEvents();
            pumpEvents();
            ASSERT_TRUE(pumpUntil([&] { return engine->mixRecorder().framesPending() < MixRecorder::kTapFrames; }, 20000));
        }
    };
    run(2.0);
    engine->triggerTransition();
    ASSERT_TRUE(engine->isTransitioning());
    run(2.0);
    ASSERT_TRUE(engine->isTransitioning());
    const double incomingAtStart = engine->deck(2).renderedSeconds(rate);
    ASSERT_GT(incomingAtStart, 1.0);
    engine->startRecording();
    run(8.0);
    ASSERT_FALSE(engine->isTransitioning());
    const std::optional<QUrl> url = stop();
    ASSERT_TRUE(url.has_value());
    engine->stop();

    const auto rows = engine->mixRecorder().transitions();
    ASSERT_EQ(rows.size(), 2);
    QString error;
    const auto decoded = decodeAudioFile(url->toLocalFile(), &error);
    ASSERT_TRUE(decoded.has_value()) << error.toStdString();
    const auto& left = decoded->channelData[0];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(rows[i].trackName.toStdString());
        EXPECT_EQ(rows[i].trackName, tracks[size_t(i)]->title());
        EXPECT_EQ(rows[i].mixStartTime, 0.0);
        // A quarter second from the file's start against the track from the row's entry.
        const int64_t from = std::llround((rows[i].trackEntryPoint + 0.1) * rate);
        const auto [lag, corr] = lagAround(left, std::llround(0.1 * rate), sources[size_t(i)], from, int64_t(rate / 4), 3000);
        EXPECT_GT(corr, 0.3) << "the track's audio is not where its row puts it (best lag " << lag << ")";
        EXPECT_GE(lag, 0);
        EXPECT_LE(lag, 2048) << "the encoder's priming is at most 2048 frames";
    }
    EXPECT_NEAR(rows[1].trackEntryPoint, incomingAtStart, 0.05);
}

} // namespace
