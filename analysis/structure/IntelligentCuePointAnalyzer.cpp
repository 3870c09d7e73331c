// Cue-point analysis: entry and background run, file lookup and checks, the streaming energy
// reader, beats and drops, cue construction, genre rules and the metadata simulation.
#include "analysis/structure/IntelligentCuePointAnalyzer.h"

#include "analysis/AnalysisSupport.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/decode/AudioFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ryvo {
namespace {

using Analyzer = IntelligentCuePointAnalyzer;

QString f1(double v) { return QString::asprintf("%.1f", v); }
QString f3(double v) { return QString::asprintf("%.3f", v); }

// NaN and infinity become 0, which the rules here treat as missing: ruleTempo turns it into 120,
// createCuePoints takes the analysed length for a duration of 0, and a cue-in of 0 fails the test
// for being over 5 s.
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// Two workers: with one whole-file read each, never more than two run at once. The application
// object waits for them as it goes, so no analysis outlives it.
QThreadPool& analysisPool() {
    // Made once on first use and not deleted here, so the destruction of statics at exit doesn't
    // touch it. The post routine below does the waiting while the application object is torn down.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        p->setObjectName(QStringLiteral("cue-point analysis"));
        qAddPostRoutine([] { analysisPool().waitForDone(); });
        return p;
    }();
    return *pool;
}

// A drop of assumed length, for places where none was measured. At 120 BPM a beat is 0.5 s, so it
// lasts 16 s. Its 32 beats also fall in the standard band of intensityForBeats, so both ways of
// making a drop agree.
DropPoint fixedDrop(double start, double beat, float peak) {
    const double len = 32 * beat;
    return DropPoint{start, start + len, len, 32, peak, DropIntensity::standard};
}

// The beat walk of the duration-only readers: 8 + k·b for every k while below d − 8.
std::vector<double> walkBeats(double d, double b) {
    // `d` must be finite and `b` positive, or the loop would not end. Each time is computed from k
    // instead of being summed up, so rounding errors don't build up over a long track. With d = 20
    // and b = 0.5 the beats run from 8.0 to 11.5, eight in all; a track of 16 s or less has none.
    std::vector<double> beats;
    for (int64_t k = 0;; ++k) {
        const double t = 8 + double(k) * b;
        // Written as a negation so that a NaN length also ends the walk at once.
        if (!(t < d - 8)) break;
        beats.push_back(t);
        // The phrase and cue-point marks are only logged. The caller gets the plain beat times and
        // chooses the entry itself.
        if (k % 16 == 0) {
            logLine(QStringLiteral("🥁 Phrase start at ") + f1(t) + QStringLiteral("s"));
            if (k % 64 == 0 && t > 16) logLine(QStringLiteral("🎯 Optimal cue point at ") + f1(t) + QStringLiteral("s"));
        }
    }
    return beats;
}

// Matches parts of words, and with regard to case, so `g` must already be lower-case. "trap"
// contains "rap" and counts as a match for it, which makes the order of the genre tests below
// matter.
bool contains(const QString& g, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (g.contains(QLatin1String(w))) return true;
    return false;
}

// Returned by reference so that setDefaultDraw can replace the stored function. No lock guards it,
// and the pool's threads read it through systemDraw, so it has to be set while no analysis is
// running.
Analyzer::Draw& defaultDraw() {
    static Analyzer::Draw draw;
    return draw;
}

// The factor that spreads the fallback entry point: from 0.8 up to, but not including, 1.3, unless
// a default draw has been installed.
double systemDraw() {
    if (const Analyzer::Draw& d = defaultDraw()) return d();
    return 0.8 + 0.5 * QRandomGenerator::system()->generateDouble();
}

} // namespace

// Whole numbers below 1e15 keep one decimal, so 120 gives "120.0". Anything else gets the shortest
// text that reads back as the same double, such as "127.5", which fits easily into the 64 bytes.
// Neither form depends on the locale.
QString decimalForm(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15) return QString::number(v, 'f', 1);
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

// ---- track snapshot ----

Analyzer::TrackInfo Analyzer::TrackInfo::of(const Track& t) {
    // Copies what the analysis needs on the calling thread, so the worker never reads the live
    // track. The numbers are made finite here once, and the rules further down rely on that.
    TrackInfo info;
    info.id = t.id();
    info.title = t.title();
    info.duration = finiteOrZero(t.duration());
    info.bpm = finiteOrZero(t.bpm());
    info.genre = t.genre();
    info.cueIn = finiteOrZero(t.cueIn());
    info.fileURL = t.fileURL();
    return info;
}

// The same upper-case form, without braces, that keys the cache file, so a posted track id can be
// used to look up its record.
QString Analyzer::TrackInfo::key() const { return id.toString(QUuid::WithoutBraces).toUpper(); }

// ---- guards ----

double Analyzer::ruleTempo(double bpm) { return std::isfinite(bpm) && bpm > 120 ? bpm : 120.0; }

// The last step of each function here that builds cue points, since their rules work with fixed
// offsets and fractions that can overshoot a short track. Without a usable end there is nothing to
// measure against and the points stay as they are.
void Analyzer::keepInsideTrack(OptimalCuePoints& c, double end, double tempo) {
    if (!std::isfinite(end) || !(end > 0)) return;
    const double beat = 60.0 / ruleTempo(tempo);
    // An entry at or past the end goes back to the start; the negated test catches NaN as well. An
    // exit exactly at the end is allowed, and only a later one moves to 80 % of the length.
    if (!(c.entryPoint < end)) c.entryPoint = 0;
    if (c.exitPoint > end) c.exitPoint = 0.8 * end;
    c.buildupPoints.erase(std::remove_if(c.buildupPoints.begin(), c.buildupPoints.end(), [&](double b) { return !(b < end); }),
                          c.buildupPoints.end());
    c.dropPoints.erase(std::remove_if(c.dropPoints.begin(), c.dropPoints.end(), [&](const DropPoint& d) { return !(d.startTime < end); }),
                       c.dropPoints.end());
    // The drops left all start before the end, so the shortened duration stays positive. In a 200
    // s track at 120 BPM, a drop from 190 to 206 s becomes 190 to 200 s, 10 s or 20 beats long.
    for (DropPoint& d : c.dropPoints) {
        if (d.endTime > end) {
            d.endTime = end;
            d.duration = end - d.startTime;
            d.durationBeats = d.duration / beat;
        }
    }
}

QSemaphore& Analyzer::fullFileAnalysisSlots() { return analysis::fullFileAnalysisSlots(); }

bool Analyzer::waitForBackgroundAnalyses(int msecs) { return analysisPool().waitForDone(msecs); }

// A wait of 0 ms doesn't block: it reports at once whether the pool is idle, and the negation
// turns that into "still running".
bool Analyzer::backgroundAnalysesRunning() { return !analysisPool().waitForDone(0); }

void Analyzer::setDefaultDraw(Draw draw) { defaultDraw() = std::move(draw); }

// ---- entry and background run ----

OptimalCuePoints Analyzer::analyze(const TrackPtr& track, const QUrl& url, ProfileHook profile, QObject* context,
                                   AudioEnergyPtr energy) {
    logLine(QStringLiteral("🎵 MODERN AUDIO ANALYSIS: Starting for ") + track->title());
    const TrackInfo info = TrackInfo::of(*track);
    // Worked out from the metadata alone on the caller's thread, so the caller has something to
    // show at once. The analysed points follow later through the notification.
    const OptimalCuePoints provisional = defaultCuePoints(info);
    // A QPointer that is null can't tell "no context was given" from "the context has been
    // destroyed". This flag keeps the two apart: without it, results requested with no context
    // would be dropped.
    const bool bound = context != nullptr;
    QPointer<QObject> requester(context);
    // The delivery callback may capture by reference because runAnalysis calls it before
    // returning. The closure it posts must copy everything, as it can run after this job has
    // ended.
    analysisPool().start([track, info, url, profile = std::move(profile), bound, requester, energy = std::move(energy)] {
        runAnalysis(info, url, [&](const OptimalCuePoints& cues, const QString& label) {
            mainthread::post([track, info, cues, label, profile, bound, requester] {
                // Checked when the posted closure runs, not when it is posted, so a requester that
                // goes away in between gets neither the hook nor the notification. The hook runs
                // before the notification and needs the track's own file URL; the notification
                // goes out without one too.
                if (bound && !requester) return;
                if (profile && info.fileURL) profile(track, *info.fileURL);
                postCuePointsReady(info, cues, label);
            });
        }, energy);
    });
    return provisional;
}

// Tries the sources from best to weakest and stops at the first that works: energy already
// measured, the decoded file, its length only, then metadata. `deliver` is called at most once. It
// isn't called at all when audio was read but gave too few windows, and the provisional points
// then stand.
void Analyzer::runAnalysis(const TrackInfo& track, const QUrl& url, const Deliver& deliver, const AudioEnergyPtr& energy) {
    logLine(QStringLiteral("🎯 Analyzing: ") + track.title);
    resetAnalysisState();
    // With energy in hand the file is neither resolved nor opened. Energy with no samples or no
    // sample rate falls through to the file.
    if (energy && analyzeEnergy(track, *energy, deliver)) return;
    const std::optional<QUrl> resolved = resolveAudioURL(url);
    if (!resolved) {
        logLine(QStringLiteral("❌ File not found - using simulation for: ") + track.title);
        deliver(simulateFromMetadata(track), kSimulation);
        return;
    }
    if (!validateAudioFile(*resolved)) {
        logLine(QStringLiteral("❌ File validation failed - using simulation for: ") + track.title);
        deliver(simulateFromMetadata(track), kSimulation);
        return;
    }
    // Each of these returns false only before it has delivered anything, so going on to the next
    // can't deliver twice. Keep that rule when adding an early return to one of them.
    if (analyzeWithAudioFile(track, *resolved, deliver) || analyzeWithPlayerData(track, *resolved, deliver) ||
        analyzeWithPlayerURL(track, *resolved, deliver))
        return;
    logLine(QStringLiteral("❌ ALL AUDIO PROCESSING METHODS FAILED - Using simulation"));
    deliver(simulateFromMetadata(track), kSimulation);
}

void Analyzer::resetAnalysisState() { logLine(QStringLiteral("🔄 Analysis state reset for new track")); }

std::optional<QUrl> Analyzer::resolveAudioURL(const QUrl& url) {
    logLine(QStringLiteral("🔍 Resolving file URL from: ") + url.toString());
    logLine(QStringLiteral("   Original string: ") + QString::fromUtf8(url.toEncoded()));
    logLine(QStringLiteral("   Scheme: ") + (url.scheme().isEmpty() ? QStringLiteral("none") : url.scheme()));
    logLine(QStringLiteral("   Is file URL: ") + (url.isLocalFile() ? QStringLiteral("true") : QStringLiteral("false")));
    // A file URL is taken literally: if its file is missing, the search ends here, and its name
    // isn't looked for in the other places.
    if (url.isLocalFile()) {
        const QString path = url.toLocalFile();
        if (QFileInfo::exists(path)) {
            logLine(QStringLiteral("✅ Valid file URL: ") + path);
            return url;
        }
        logLine(QStringLiteral("⚠️ File URL provided but file missing at: ") + path);
        return std::nullopt;
    }
    // Only the decoded path is used, so "%20" becomes a space, and a host, query or fragment plays
    // no part in the lookup.
    const QString candidate = url.path(QUrl::FullyDecoded);
    logLine(QStringLiteral("   Candidate name: ") + candidate);
    if (candidate.startsWith(QLatin1Char('/')) && QFileInfo::exists(candidate)) {
        logLine(QStringLiteral("✅ Found absolute path: ") + candidate);
        return QUrl::fromLocalFile(candidate);
    }
    // The name is looked up inside Documents/Tracks only: ".." cannot lead out of that folder.
    const QString tracks = QDir::cleanPath(paths::documents() + QStringLiteral("/Tracks"));
    // Cleaning resolves the ".." parts in the text first, so that the prefix test below compares
    // the real target folder.
    const QString inTracks = QDir::cleanPath(tracks + QLatin1Char('/') + candidate);
    logLine(QStringLiteral("   Trying Documents/Tracks path: ") + inTracks);
    // The slash at the end of the prefix matters. "../Tracks2/a.mp3" cleans to a path that begins
    // with the folder's name but not with the name and a slash, so it is refused. An empty name
    // cleans to the folder itself and is refused the same way.
    if (inTracks.startsWith(tracks + QLatin1Char('/')) && QFileInfo::exists(inTracks)) {
        logLine(QStringLiteral("✅ Found in Tracks directory: ") + inTracks);
        return QUrl::fromLocalFile(inTracks);
    }
    // A relative name is resolved against the working directory of the process, so this last
    // attempt depends on where the program was started.
    const QString fallback = QFileInfo(candidate).absoluteFilePath();
    if (!candidate.isEmpty() && QFileInfo::exists(fallback)) {
        logLine(QStringLiteral("✅ Found at fallback path: ") + fallback);
        return QUrl::fromLocalFile(fallback);
    }
    logLine(QStringLiteral("❌ Could not resolve file URL for: ") + url.toString());
    logLine(QStringLiteral("   Tried paths:"));
    logLine(QStringLiteral("     - ") + inTracks);
    logLine(QStringLiteral("     - ") + fallback);
    return std::nullopt;
}

// Goes from cheap to costly: file attributes first, then access to the contents, then whether the
// decoder can open it. A false here sends the run straight to the simulation, without trying any
// of the three readers.
bool Analyzer::validateAudioFile(const QUrl& url) {
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return false;
    if (!info.isReadable()) return false;
    if (info.size() <= 0) return false;
    // The whole file must be readable; a mapping reads it without copying it onto the heap.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("❌ Cannot read file data: ") + f.errorString());
        return false;
    }
    if (uchar* mapped = f.map(0, f.size())) {
        f.unmap(mapped);
    } else {
        // For files that can't be mapped: reads to the end through a small buffer and throws the
        // bytes away. 0 means the end was reached; a negative count is a read error.
        char buf[65536];
        qint64 got;
        while ((got = f.read(buf, sizeof buf)) > 0) {
        }
        if (got < 0) {
            logLine(QStringLiteral("❌ Cannot read file data: ") + f.errorString());
            return false;
        }
    }
    // Opened only to see whether the format is understood. The readers that follow open the file
    // again for themselves.
    AudioFileReader reader;
    QString error;
    if (!reader.open(path, &error)) {
        logLine(QStringLiteral("❌ AVAudioFile validation failed: ") + error);
        logLine(QStringLiteral("   This explains why audio analysis fails!"));
        return false;
    }
    return true;
}

// False means the file couldn't be opened or decoded, and lets the length-only readers try. True
// means the audio was read to its end, even if it was too short to deliver points from.
bool Analyzer::analyzeWithAudioFile(const TrackInfo& track, const QUrl& url, const Deliver& deliver) {
    AudioFileReader reader;
    QString error;
    if (!reader.open(url.toLocalFile(), &error)) {
        logLine(QStringLiteral("❌ AVAudioFile method failed: ") + error);
        return false;
    }
    // The stated length is used only for the log line. What counts later is the number of samples
    // actually decoded, taken from the accumulator.
    const int64_t frames = reader.length();
    const double rate = reader.sampleRate();
    const int channels = reader.channels();
    logLine(QStringLiteral("🎯 Analyzing FULL track: %1 frames (").arg(frames) + f1(rate > 0 ? double(frames) / rate : 0) +
            QStringLiteral("s)"));

    std::optional<EnergyWindows> windows;
    int64_t read = 0;
    float peak = 1;
    if (channels > 0 && rate > 0) {
        // Gives the slot back on each way out of this block, including the return on a read error.
        // The acquire below blocks until a slot is free; the slot is held through decoding and
        // window building and is free again before the drop detection.
        QSemaphoreReleaser slot(fullFileAnalysisSlots(), 1);
        fullFileAnalysisSlots().acquire();
        constexpr int64_t chunk = 65536;
        // One buffer per channel, reused for each chunk, so memory doesn't grow with the track: a
        // stereo file needs 2 × 65536 floats, or 512 KiB. The pointers taken below stay valid
        // because the buffers aren't resized afterwards.
        std::vector<std::vector<float>> buffers(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(chunk)));
        std::vector<float*> pointers;
        for (auto& b : buffers) pointers.push_back(b.data());
        EnergyAccumulator acc;
        for (;;) {
            const int64_t got = reader.read(pointers.data(), chunk);
            // An error part-way discards the energy gathered so far, so points are never built
            // from half a track as if it were whole.
            if (got < 0) {
                logLine(QStringLiteral("❌ AVAudioFile method failed: ") + reader.errorString());
                return false;
            }
            if (got == 0) break;
            acc.addFrames(pointers.data(), channels, got);
        }
        read = acc.samples();
        peak = read > 0 ? acc.peak() : 1.0f;
        logLine(QStringLiteral("🎯 Analyzing PCM data: %1 frames (").arg(read) + f1(double(read) / rate) +
                QStringLiteral("s), %1 channels").arg(channels));
        logLine(QStringLiteral("✅ Audio normalized (max amplitude: ") + f3(peak) + QStringLiteral(")"));
        windows = acc.finish(rate);
    } else {
        logLine(QStringLiteral("❌ No channel data available"));
    }
    if (windows) {
        if (auto cues = detectBeatsAndDrops(windows->energies, windows->times, track, windows->analysedDuration))
            deliver(*cues, kRealAnalysis);
    }
    logLine(QStringLiteral("✅ Real audio analysis completed for: ") + track.title);
    return true;
}

// Reduces decoded audio to its block sums and peak. The result keeps no pointer into `audio`, so
// the samples can be freed while the analysis is still waiting in the pool.
Analyzer::AudioEnergyPtr Analyzer::energyOf(const DecodedAudio& audio) {
    auto energy = std::make_shared<AudioEnergy>();
    energy->sampleRate = audio.sampleRate;
    energy->channels = audio.channels;
    std::vector<const float*> channels;
    for (const auto& c : audio.channelData) channels.push_back(c.data());
    energy->accumulator.addFrames(channels.data(), int(channels.size()), audio.frames());
    return energy;
}

// The same steps as for a decoded file, minus the decoding. It returns false only when there is no
// rate or no sample, and always before delivering. The energy is only read, so it can stay shared
// with its creator.
bool Analyzer::analyzeEnergy(const TrackInfo& track, const AudioEnergy& energy, const Deliver& deliver) {
    const double rate = energy.sampleRate;
    const int64_t read = energy.accumulator.samples();
    if (rate <= 0 || read <= 0) return false;
    logLine(QStringLiteral("🎯 Analyzing FULL track from its decoded samples: %1 frames (").arg(read) +
            f1(double(read) / rate) + QStringLiteral("s), %1 channels").arg(energy.channels));
    logLine(QStringLiteral("✅ Audio normalized (max amplitude: ") + f3(energy.accumulator.peak()) + QStringLiteral(")"));
    const EnergyWindows windows = energy.accumulator.finish(rate);
    if (auto cues = detectBeatsAndDrops(windows.energies, windows.times, track, windows.analysedDuration))
        deliver(*cues, kRealAnalysis);
    logLine(QStringLiteral("✅ Real audio analysis completed for: ") + track.title);
    return true;
}

// Uses only the file's length and sample rate: beats and drops come from a tempo grid in
// generateTempoAnalysis, not from the sound. The raw file is opened to prove it can be read and to
// log its size, then closed before the decoder opens it.
bool Analyzer::analyzeWithPlayerData(const TrackInfo& track, const QUrl& url, const Deliver& deliver) {
    logLine(QStringLiteral("🎵 Method 1: AVAudioPlayer with Data..."));
    QFile f(url.toLocalFile());
    if (!f.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("❌ Method 1 failed: ") + f.errorString());
        return false;
    }
    logLine(QStringLiteral("   Data loaded: %1 bytes").arg(f.size()));
    f.close();
    AudioFileReader reader;
    QString error;
    // The rate is checked together with the opening because the length in seconds is divided by it
    // below.
    if (!reader.open(url.toLocalFile(), &error) || reader.sampleRate() <= 0) {
        logLine(QStringLiteral("❌ Method 1 failed: ") + error);
        return false;
    }
    const double duration = double(reader.length()) / reader.sampleRate();
    logLine(QStringLiteral("✅ AVAudioPlayer created successfully"));
    logLine(QStringLiteral("   Duration: ") + f1(duration) + QStringLiteral("s"));
    logLine(QStringLiteral("   Channels: %1").arg(reader.channels()));
    deliver(generateTempoAnalysis(track, duration), kRealAnalysis);
    return true;
}

bool Analyzer::analyzeWithPlayerURL(const TrackInfo& track, const QUrl& url, const Deliver& deliver) {
    logLine(QStringLiteral("🎵 Method 2: URL-based AVAudioPlayer..."));
    AudioFileReader reader;
    QString error;
    if (!reader.open(url.toLocalFile(), &error) || reader.sampleRate() <= 0) {
        logLine(QStringLiteral("❌ Method 2 failed: ") + error);
        return false;
    }
    const double duration = double(reader.length()) / reader.sampleRate();
    logLine(QStringLiteral("✅ URL-based player created"));
    logLine(QStringLiteral("   Duration: ") + f1(duration) + QStringLiteral("s"));
    deliver(generateTempoAnalysis(track, duration), kRealAnalysis);
    return true;
}

// The label only changes the log text. Listeners get the track id, title and cue points, and can't
// tell from these whether the points were analysed or simulated.
void Analyzer::postCuePointsReady(const TrackInfo& track, const OptimalCuePoints& cues, const QString& label) {
    NotificationCenter::defaultCenter().post(QStringLiteral("intelligentCuePointsReady"), nullptr,
                                             {{QStringLiteral("trackId"), track.key()},
                                              {QStringLiteral("trackTitle"), track.title},
                                              {QStringLiteral("cuePoints"), QVariant::fromValue(cues)}});
    logLine((label == kSimulation ? QStringLiteral("✅ Posted IntelligentCuePointsReady (simulation) for track: ")
                                  : QStringLiteral("✅ Posted IntelligentCuePointsReady (REAL ANALYSIS) for track: ")) +
            track.title);
    logLine(QStringLiteral("   Entry: ") + f1(cues.entryPoint) + QStringLiteral("s"));
    logLine(QStringLiteral("   Exit: ") + f1(cues.exitPoint) + QStringLiteral("s"));
    if (!cues.dropPoints.isEmpty()) {
        QStringList drops;
        for (const DropPoint& d : cues.dropPoints)
            drops << f1(d.startTime) + QStringLiteral("s-") + f1(d.endTime) + QStringLiteral("s (") +
                         QString::asprintf("%.0f", d.durationBeats) + QStringLiteral("b)");
        logLine(QStringLiteral("   Drops: ") + drops.join(QStringLiteral(", ")));
    }
    if (!cues.buildupPoints.isEmpty()) {
        QStringList b;
        for (double v : cues.buildupPoints) b << f1(v);
        logLine(QStringLiteral("   Buildups: ") + b.join(QStringLiteral(", ")) + QStringLiteral("s"));
    }
}

// ---- energy windows ----

void Analyzer::EnergyAccumulator::add(float v) {
    // Keeps a running peak and one sum of squares for each 512 samples, so a track of any length
    // needs only one double per block. Summing in double keeps small samples from being lost
    // beside a large total.
    m_peak = std::max(m_peak, std::abs(v));
    m_current += double(v) * double(v);
    ++m_samples;
    // A last block of fewer than 512 samples stays in m_current and enters no window, though its
    // samples still count towards the peak and the duration.
    if (++m_inBlock == 512) {
        m_blockSums.push_back(m_current);
        m_current = 0;
        m_inBlock = 0;
    }
}

// Stereo is averaged, so left 0.5 and right 0.3 give 0.4; with any other channel count only the
// first channel is used. Partly filled blocks carry over between calls, so the size of the chunks
// doesn't change the result.
void Analyzer::EnergyAccumulator::addFrames(const float* const* ch, int channelCount, int64_t frames) {
    if (channelCount == 2) {
        for (int64_t i = 0; i < frames; ++i) add((ch[0][i] + ch[1][i]) * 0.5f);
    } else if (channelCount > 0) {
        addMono(ch[0], frames);
    }
}

void Analyzer::EnergyAccumulator::addMono(const float* x, int64_t count) {
    for (int64_t i = 0; i < count; ++i) add(x[i]);
}

// Builds overlapping windows of 2048 samples, one every 512, by adding four neighbouring block
// sums each time instead of going over the samples again. It changes nothing in the accumulator,
// so it can be called more than once.
Analyzer::EnergyWindows Analyzer::EnergyAccumulator::finish(double sampleRate, bool logPeaks) const {
    EnergyWindows w;
    const int64_t n = m_samples;
    // The last full position is left out, which keeps the four block indices below in range: 2560
    // samples make 5 blocks and 1 window, and 44100 samples make 86 blocks and 82 windows. Below
    // 2560 there are none, and the count can't go negative.
    const int64_t count = n < 2560 ? 0 : (n - 2048) / 512;
    logLine(QStringLiteral("🔊 Energy analysis: %1 windows").arg(count));
    // Dividing each sample by the peak divides the window's RMS by it.
    const double scale = m_peak > 0 ? 1.0 / double(m_peak) : 1.0;
    w.energies.reserve(size_t(count));
    w.times.reserve(size_t(count));
    for (int64_t i = 0; i < count; ++i) {
        const size_t b = size_t(i);
        const double sum = m_blockSums[b] + m_blockSums[b + 1] + m_blockSums[b + 2] + m_blockSums[b + 3];
        const float energy = float(std::sqrt(sum / 2048.0) * scale);
        // The time of a window is that of its first sample: window 100 at 44100 Hz starts at 51200
        // / 44100, about 1.16 s.
        const double time = double(512 * i) / sampleRate;
        w.energies.push_back(energy);
        w.times.push_back(time);
        if (logPeaks && energy > 0.95f)
            logLine(QStringLiteral("🔊 Major energy peak: ") + f3(energy) + QStringLiteral(" at ") + f1(time) + QStringLiteral("s"));
    }
    w.analysedDuration = sampleRate > 0 ? double(n) / sampleRate : 0;
    return w;
}

Analyzer::EnergyWindows Analyzer::computeEnergyWindows(const std::vector<float>& samples, double sampleRate) {
    EnergyAccumulator acc;
    acc.addMono(samples.data(), int64_t(samples.size()));
    return acc.finish(sampleRate);
}

// ---- beats and drops ----

std::vector<double> Analyzer::detectBeats(const std::vector<float>& e, const std::vector<double>& t) {
    // A beat is a window louder than 1.5 times the mean and more than 0.3 s after the previous
    // beat. A long loud stretch therefore gives a beat about every 0.3 s, and not one for each
    // window. `last` starts at 0, so nothing in the first 0.3 s counts.
    double sum = 0;
    for (float v : e) sum += v;
    const float mean = e.empty() ? 0.0f : float(sum / double(e.size()));
    const float threshold = 1.5f * mean;
    std::vector<double> beats;
    double last = 0;
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i] > threshold && t[i] - last > 0.3) {
            beats.push_back(t[i]);
            last = t[i];
        }
    }
    return beats;
}

std::optional<OptimalCuePoints> Analyzer::detectBeatsAndDrops(const std::vector<float>& e, const std::vector<double>& t,
                                                               const TrackInfo& track, double analysedDuration) {
    // Eleven windows need at least 7680 samples, about 0.17 s at 44100 Hz. With fewer, the callers
    // deliver nothing.
    if (e.size() < 11) return std::nullopt;
    const std::vector<double> beats = detectBeats(e, t);
    logLine(QStringLiteral("🔥 Analyzing energy patterns for drop start/end detection..."));
    const std::vector<DropPoint> drops = detectDrops(e, t, ruleTempo(track.bpm));
    logLine(QStringLiteral("🎯 PCM analysis complete: %1 beats detected, %2 drops found over ").arg(beats.size()).arg(drops.size()) +
            f1(analysedDuration) + QStringLiteral("s"));
    return createCuePoints(track, beats, drops, track.duration, analysedDuration);
}

// The limits belong to the longer class: 24 beats is already standard and 48 already extended.
DropIntensity Analyzer::intensityForBeats(double beats) {
    return beats < 24 ? DropIntensity::short_ : beats < 48 ? DropIntensity::standard : DropIntensity::extended;
}

// A moving average over the ten windows before j, j itself and the nine after it. Near the ends
// the range shrinks and the sum is divided by the real count, so the edges aren't pulled down: the
// first value averages windows 0 to 9.
std::vector<float> Analyzer::smoothEnergies(const std::vector<float>& e) {
    const int64_t n = int64_t(e.size());
    std::vector<float> s(e.size());
    for (int64_t j = 0; j < n; ++j) {
        const int64_t lo = std::max<int64_t>(0, j - 10), hi = std::min<int64_t>(n, j + 10);
        float sum = 0;
        for (int64_t i = lo; i < hi; ++i) sum += e[size_t(i)];
        s[size_t(j)] = sum / float(hi - lo);
    }
    return s;
}

// A candidate drop starting at window j ends at the first later window that is quiet (below 0.6
// of the start threshold) or more than 90 s after j. Both "first later" indices only move forward
// as j does, so they are found once for all j (a backward pass and a forward pointer), and a
// candidate that is discarded costs O(1) instead of a new walk to the end.
std::vector<DropPoint> Analyzer::detectDrops(const std::vector<float>& e, const std::vector<double>& t, double tempo) {
    const int64_t n = int64_t(e.size());
    std::vector<DropPoint> drops;
    // Too few windows to judge by; with an empty list createCuePoints falls back on drops
    // predicted from the tempo.
    if (n < 51) return drops;
    const double beatLength = 60.0 / (std::isfinite(tempo) && tempo > 0 ? tempo : 120.0);
    const std::vector<float> s = smoothEnergies(e);
    std::vector<float> sorted = s;
    // The loudness that about four fifths of the windows don't exceed. With 1000 windows it is the
    // value at index 800 in sorted order, so at most 199 can lie above it. nth_element reorders
    // its input, which is why it works on a copy: `s` must stay in time order.
    const int64_t rank = std::min<int64_t>(n - 1, int64_t(std::floor(0.8f * float(n))));
    std::nth_element(sorted.begin(), sorted.begin() + rank, sorted.end());
    const float startThreshold = sorted[size_t(rank)];
    // Ending lower than starting keeps a short dip from cutting a drop in two. With a start
    // threshold of 0.5, the drop goes on until the smoothed energy falls below 0.3.
    const float endThreshold = 0.6f * startThreshold;

    std::vector<int64_t> nextQuiet(size_t(n), n);   // first k > j with s[k] below the end threshold
    for (int64_t j = n - 2; j >= 0; --j)
        nextQuiet[size_t(j)] = s[size_t(j + 1)] < endThreshold ? j + 1 : nextQuiet[size_t(j + 1)];
    int64_t far = 0;   // first k > j with t[k] − t[j] > 90 s (n when none); only moves forward

    int64_t j = 0;
    while (j < n - 1) {
        // The test is strict, so a track of perfectly even loudness has no drop. The first 15 s
        // are skipped, so a loud intro can't start one there.
        if (!(s[size_t(j)] > startThreshold) || !(t[size_t(j)] > 15.0)) {
            ++j;
            continue;
        }
        far = std::max(far, j + 1);
        while (far < n && !(t[size_t(far)] - t[size_t(j)] > 90.0)) ++far;
        const int64_t k = std::min(nextQuiet[size_t(j)], far);
        if (k >= n) {   // still loud at the last window: no end, no drop
            ++j;
            continue;
        }
        const double start = t[size_t(j)], end = t[size_t(k)];
        const double duration = end - start;
        const double beats = duration / beatLength;
        // Eight beats are 4 s at 120 BPM and 3.75 s at 128. A shorter burst isn't a drop, and the
        // search goes on from the next window.
        if (beats < 8) {
            ++j;
            continue;
        }
        // Taken from the smoothed energy, with the closing window included. This walk is made only
        // for a drop that is kept, so discarded candidates stay cheap.
        float peak = s[size_t(j)];
        for (int64_t i = j + 1; i <= k; ++i) peak = std::max(peak, s[size_t(i)]);
        const DropIntensity intensity = intensityForBeats(beats);
        drops.push_back(DropPoint{start, end, duration, beats, peak, intensity});
        logLine(QStringLiteral("🔥 DROP DETECTED: ") + f1(start) + QStringLiteral("s → ") + f1(end) + QStringLiteral("s (") +
                QString::asprintf("%.0f", beats) + QStringLiteral(" beats, ") + dropIntensityName(intensity) + QStringLiteral(")"));
        const bool quiet = s[size_t(k)] < endThreshold;
        // After a quiet end the search resumes behind the quiet window. After the 90 s limit it
        // resumes at k itself, which may still be loud, so the next drop can begin exactly where
        // this one ended. A loud passage of 200 s thus splits into two parts of just over 90 s and
        // a remainder. Drops never overlap.
        j = quiet && !(duration > 90.0) ? k + 1 : k;
    }
    return drops;
}

// ---- cue construction ----

OptimalCuePoints Analyzer::createCuePoints(const TrackInfo& track, const std::vector<double>& beats,
                                           std::vector<DropPoint> drops, double D, double A) {
    // A missing library duration (0 or less) is taken as the length actually analysed.
    if (!std::isfinite(D) || D <= 0) D = std::isfinite(A) && A > 0 ? A : 0;
    // With A at 0 no beat can pass the entry tests below, so the entry comes from the genre rules,
    // and the final trimming uses D instead.
    if (!std::isfinite(A)) A = 0;
    logLine(QStringLiteral("🎯 Creating intelligent cue points from %1 detected beats, %2 energy-detected drops (analyzed ")
                .arg(beats.size())
                .arg(drops.size()) +
            f1(A) + QStringLiteral("s / ") + f1(D) + QStringLiteral("s total)"));
    const double tempo = ruleTempo(track.bpm);
    const double b = 60.0 / tempo;

    // Beats come in rising order, so the first match is the earliest. Preferred is one after 8 s
    // and before both 24 s and half the analysed length, then any after 4 s and before 80 % of it.
    // With 15 s analysed, the first range is empty and the second runs from 4 to 12 s.
    std::optional<double> entry;
    for (double x : beats)
        if (x > 8 && x < std::min(0.5 * A, 24.0)) {
            entry = x;
            logLine(QStringLiteral("🎯 REAL ANALYSIS: Using early beat-based entry at ") + f1(x) + QStringLiteral("s"));
            break;
        }
    if (!entry)
        for (double x : beats)
            if (x > 4 && x < 0.8 * A) {
                entry = x;
                logLine(QStringLiteral("🎯 REAL ANALYSIS: Using any suitable beat at ") + f1(x) + QStringLiteral("s"));
                break;
            }
    if (!entry) {
        // May involve a random factor, so without a fitting beat, cue-in or genre, two runs over
        // the same track can give different entries.
        entry = defaultEntryPoint(track, D);
        logLine(QStringLiteral("🎯 REAL ANALYSIS: Using smart fallback entry at ") + f1(*entry) + QStringLiteral("s"));
    }
    const double exit = defaultExitPoint(track, D);

    // A buildup is placed 12 beats before its drop, 6 s at 120 BPM, and only if that lies after
    // the entry.
    QVector<double> buildups;
    if (!drops.empty()) {
        logLine(QStringLiteral("✅ Using %1 energy-detected drops from PCM analysis").arg(drops.size()));
        for (const DropPoint& d : drops)
            if (d.startTime - 12 * b > *entry) buildups.append(d.startTime - 12 * b);
        // Takes the latest end over all drops, so it doesn't depend on the order they were passed
        // in.
        double lastEnd = drops.front().endTime;
        for (const DropPoint& d : drops) lastEnd = std::max(lastEnd, d.endTime);
        if (lastEnd < 0.85 * D - 64 * b) {
            // Starts 64 beats after the last drop, rounded to a multiple of 16 beats counted from
            // 0, then steps by 64 beats. At 120 BPM with D = 300 and a last end of 100 s: 132 / 8
            // = 16.5 rounds to 17, giving 136 s, then 168, 200 and 232; 264 is past the limit of
            // 255.
            double t = std::round((lastEnd + 64 * b) / (16 * b)) * 16 * b;
            int added = 0;
            while (t < 0.85 * D) {
                const bool near = std::any_of(drops.begin(), drops.end(), [&](const DropPoint& d) { return std::abs(d.startTime - t) < 32 * b; });
                if (!near && t > 30) {
                    drops.push_back(fixedDrop(t, b, 0.7f));
                    if (t - 12 * b > *entry) buildups.append(t - 12 * b);
                    logLine(QStringLiteral("🔥 Supplemental DROP at ") + f1(t) + QStringLiteral("s (32 beats, BPM-predicted after energy gap)"));
                    ++added;
                }
                t += 64 * b;
            }
            if (added > 0)
                logLine(QStringLiteral("📊 Supplemented %1 BPM-predicted drops after last energy drop at ").arg(added) + f1(lastEnd) +
                        QStringLiteral("s"));
        }
    } else {
        logLine(QStringLiteral("⚠️ No energy drops detected, using BPM-based prediction"));
        // Puts a drop at each multiple of 64 beats after 30 s and before 85 % of the track. At 120
        // BPM and 200 s these are 32, 64, 96, 128 and 160 s. At 174 BPM the first multiple, about
        // 22 s, is too early and is skipped. A length of 0 ends the loop at once.
        for (int64_t k = 1;; ++k) {
            const double t = double(k) * 64 * b;
            if (!(t < 0.85 * D)) break;
            if (t > 30) {
                drops.push_back(fixedDrop(t, b, 0.8f));
                if (t - 12 * b > *entry) buildups.append(t - 12 * b);
                logLine(QStringLiteral("🔥 Predicted DROP at ") + f1(t) + QStringLiteral("s (32 beats)"));
            }
        }
    }

    OptimalCuePoints c;
    c.entryPoint = *entry;
    c.exitPoint = exit;
    c.peakEnergyPoint = 0.6 * D;
    c.breakdownPoint = 0.4 * D;
    // unique only removes equal neighbours, so the sort has to come first.
    std::sort(buildups.begin(), buildups.end());
    buildups.erase(std::unique(buildups.begin(), buildups.end()), buildups.end());
    c.buildupPoints = buildups;
    std::stable_sort(drops.begin(), drops.end(), [](const DropPoint& x, const DropPoint& y) { return x.startTime < y.startTime; });
    c.dropPoints = QVector<DropPoint>(drops.begin(), drops.end());
    c.lastAnalyzed = Clock::shared().currentDateTime();
    // Trims to the length really analysed, which can be shorter than the library's. With D = 300
    // and A = 200, an exit at 240 s lies past the audio and moves to 160 s.
    keepInsideTrack(c, A > 0 ? A : D, tempo);
    return c;
}

// Passes on the tempo grid as the beats and no drops, so createCuePoints predicts the drops. The
// first grid beat, at exactly 8 s, fails its test for being after 8 s, so at 120 BPM a track
// longer than 17 s enters at 8.5 s.
OptimalCuePoints Analyzer::generateTempoAnalysis(const TrackInfo& track, double d) {
    const double tempo = ruleTempo(track.bpm);
    logLine(QStringLiteral("🎯 Generating REAL analysis (BPM: ") + decimalForm(tempo) + QStringLiteral(", Duration: ") + f1(d) +
            QStringLiteral("s)"));
    const std::vector<double> beats = walkBeats(d, 60.0 / tempo);
    logLine(QStringLiteral("🎯 REAL analysis complete: %1 beats analyzed").arg(beats.size()));
    return createCuePoints(track, beats, {}, d, d);
}

// The first rule that fits decides. A cue-in set after 5 s and before 30 % of the track comes
// before any genre: in 200 s, one at 30 s is used and one at 70 s is not.
double Analyzer::defaultEntryPoint(const TrackInfo& track, double d, const Draw& draw) {
    const QString g = track.genre.toLower();
    if (track.cueIn > 5 && track.cueIn < 0.3 * d) {
        logLine(QStringLiteral("🎯 Using track's manual cue-in: ") + decimalForm(track.cueIn) + QStringLiteral("s (likely vocal-free)"));
        return track.cueIn;
    }
    if (g.contains(QLatin1String("bollywood"))) return std::min(0.25 * d, 60.0);
    // The vocal and deep variants must be tested before the plain club rule, which would otherwise
    // catch them. "deep house" at 200 s enters at 50 s, plain "house" at 44 s.
    const bool club = contains(g, {"house", "techno", "trance"});
    if (club && g.contains(QLatin1String("vocal"))) return std::min(0.3 * d, 90.0);
    if (club && g.contains(QLatin1String("deep"))) return std::min(0.25 * d, 75.0);
    if (club) return std::min(0.22 * d, 60.0);
    if (contains(g, {"hip", "rap"})) return std::min(0.15 * d, 20.0);
    if (contains(g, {"pop", "rock"})) return std::min(0.18 * d, 32.0);
    // For genres without a rule, longer tracks get a smaller share: 300 s gives 36 s, which the
    // factor spreads from 28.8 to just under 46.8 s. The tempo here is the raw one, not
    // ruleTempo's. The clamp gives 8 s even when the duration is 0.
    const double base = d > 240 ? 0.12 * d : track.bpm > 130 ? 0.15 * d : 0.2 * d;
    // A draw passed in by the caller comes before the installed default, and that before the
    // system generator.
    const double r = draw ? draw() : systemDraw();
    return std::clamp(base * r, 8.0, 60.0);
}

double Analyzer::defaultExitPoint(const TrackInfo& track, double d) {
    const QString g = track.genre.toLower();
    // The first match decides, so "pop house" leaves at 85 % of the track and not at 90 %.
    double factor = 0.8;
    if (g.contains(QLatin1String("bollywood"))) factor = 0.8;
    else if (contains(g, {"house", "techno"})) factor = 0.85;
    else if (contains(g, {"pop", "rock"})) factor = 0.9;
    return d * factor;
}

// ---- genre rules and simulation ----

OptimalCuePoints Analyzer::defaultCuePoints(const TrackInfo& track, const Draw& draw) {
    const double d = track.duration;
    logLine(QStringLiteral("⚠️ Using intelligent default cue points - audio analysis unavailable"));
    const double entry = defaultEntryPoint(track, d, draw);
    const double exit = defaultExitPoint(track, d);
    const double b = 60.0 / ruleTempo(track.bpm);
    OptimalCuePoints c;
    c.entryPoint = entry;
    c.exitPoint = exit;
    c.peakEnergyPoint = 0.5 * d;
    c.breakdownPoint = 0.4 * d;
    // For a house track of 300 s at 120 BPM the entry is 60 s, so the buildups are at 75 and 180 s
    // and the drops run from 76 to 92 s and from 240 to 256 s.
    c.buildupPoints = {0.25 * d, 0.6 * d};
    c.dropPoints = {fixedDrop(entry + 16, b, 0.7f), fixedDrop(0.8 * d, b, 0.7f)};
    c.lastAnalyzed = Clock::shared().currentDateTime();
    keepInsideTrack(c, d, track.bpm);
    return c;
}

OptimalCuePoints Analyzer::simulateFromMetadata(const TrackInfo& track) {
    logLine(QStringLiteral("🎵 Method 3: Intelligent metadata-based simulation..."));
    // Without a duration the track is taken to be 512 beats long, 256 s at 120 BPM, so that the
    // fractions below have something to work on.
    const double d = track.duration > 0 ? track.duration : 512 * (60.0 / ruleTempo(track.bpm));
    logLine(QStringLiteral("✅ Using estimated duration: ") + f1(d) + QStringLiteral("s"));
    return generateSimulatedAnalysis(track, d);
}

OptimalCuePoints Analyzer::generateSimulatedAnalysis(const TrackInfo& track, double d) {
    const double tempo = ruleTempo(track.bpm);
    logLine(QStringLiteral("🎯 Generating analysis (BPM: ") + decimalForm(tempo) + QStringLiteral(", Duration: ") + f1(d) +
            QStringLiteral("s)"));
    // Walked only for its log lines and the count; the points come from simulatedCuePoints alone.
    const size_t count = walkBeats(d, 60.0 / tempo).size();
    logLine(QStringLiteral("🎯 Analysis complete: %1 beats analyzed").arg(count));
    return simulatedCuePoints(track, d);
}

OptimalCuePoints Analyzer::simulatedCuePoints(const TrackInfo& track, double d) {
    const QString g = track.genre.toLower();
    const double b = 60.0 / ruleTempo(track.bpm);
    // Fixed entries with no random factor, so the simulation repeats exactly apart from its time
    // stamp. The first match wins: "progressive house" enters at 32 s, not at 48 s.
    double e = 20;
    if (contains(g, {"house", "techno"})) e = 32;
    else if (contains(g, {"pop", "vocal"})) e = 24;
    else if (contains(g, {"trance", "progressive"})) e = 48;
    OptimalCuePoints c;
    // Drops 32, 64 and 96 beats after the entry, each kept only if it starts before 80 % of the
    // track. For house at 128 BPM a beat is 0.46875 s, which gives 47, 62 and 77 s.
    for (int m : {32, 64, 96}) {
        const double s = e + m * b;
        if (s < 0.8 * d) c.dropPoints.append(fixedDrop(s, b, 0.75f));
    }
    if (e - 16 > 0) c.buildupPoints.append(e - 16);
    // Left out for tracks of about 13.3 s or less, where it would fall at or before the start.
    if (0.6 * d - 8 > 0) c.buildupPoints.append(0.6 * d - 8);
    c.entryPoint = e;
    c.exitPoint = 0.75 * d;
    c.peakEnergyPoint = 0.6 * d;
    c.breakdownPoint = 0.4 * d;
    c.lastAnalyzed = Clock::shared().currentDateTime();
    // Needed for short tracks, as the entry is fixed whatever the length: a 30 s house track would
    // enter at 32 s, and this puts it back to 0.
    keepInsideTrack(c, d, track.bpm);
    return c;
}

} // namespace ryvo
