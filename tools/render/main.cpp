// ryvo-render: loads one or two files onto the engine's decks, applies tempo, equaliser, filter,
// effect and volume settings from the command line, renders N seconds offline and writes them to
// a 32-bit float WAV file. Prints the render cost (share of one core per second of audio, worst
// callback against its period) and, with --gui-stall, the longest pause of the GUI thread's event
// loop while the files loaded. With --automix FILE... it renders the engine's automatic mix over
// the files instead (--mode crossfade: Intelligent Crossfade, the default; --mode djmix: DJ Mix),
// starting on the first, and prints one line per transition (--strategy N makes every DJ-mix
// transition use strategy N; --deck-stems PREFIX writes each deck's own output beside the mix and
// --transitions FILE the transitions as JSON, for ryvo-mixcheck). Without --tempi the files are first
// analysed as the library's import analyses them. --sync ramps deck 2 to deck 1's tempo (--bpm1, --bpm2) as before a crossfade;
// --knob and --effect work the manual filter; the engine's timers then run on a clock that
// advances with the rendered frames.
#include "engine/DJEngine.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include "tools/common/WavWriter.h"
#include "tools/render/AutoMix.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QHashFunctions>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

using namespace ryvo;

namespace {

// A numeric option's value checked against its range: a value that is not a finite number in
// range ends the program with a message naming the option (exit status 2), before anything runs.
class Numbers {
public:
    explicit Numbers(const QCommandLineParser& p) : m_p(p) {}

    double value(const char* option, double lo, double hi) const {
        return check(option, m_p.value(QLatin1String(option)), lo, hi);
    }
    // A comma-separated list, each item in [lo, hi]; `count` items exactly when above 0.
    QList<float> list(const char* option, double lo, double hi, int count = 0) const {
        QList<float> out;
        const QString text = m_p.value(QLatin1String(option));
        for (const QString& part : text.split(',', Qt::SkipEmptyParts)) out << float(check(option, part, lo, hi));
        if (count > 0 && !text.isEmpty() && out.size() != count) fail(option, text, QStringLiteral("%1 numbers").arg(count));
        return out;
    }
    static double check(const char* option, const QString& text, double lo, double hi) {
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v) || v < lo || v > hi)
            fail(option, text, QStringLiteral("a number from %1 to %2").arg(lo).arg(hi));
        return v;
    }

private:
    [[noreturn]] static void fail(const char* option, const QString& text, const QString& wanted) {
        std::fprintf(stderr, "ryvo-render: --%s needs %s (got \"%s\")\n", option, qPrintable(wanted), qPrintable(text));
        std::exit(2);
    }
    const QCommandLineParser& m_p;
};

// Ranges of the numeric options.
constexpr double kMinRate = 8000, kMaxRate = 384000;
constexpr double kMaxBlock = 8192;
constexpr double kMaxSeconds = 24 * 3600;
constexpr double kMinTempo = 1.0 / 32, kMaxTempo = 32;   // the time-pitch unit's range
constexpr double kMinGainDB = -96, kMaxGainDB = 24;
constexpr double kMaxBpm = 1000;

struct DeckOptions {
    QString file;
    float rate = 1.0f;
    QList<float> eq;          // bass, mid, high dB
    QString filter;           // lowpass:HZ | highpass:HZ
    float reverb = 0;         // wet/dry percent
    QList<float> delay;       // time s, feedback %, mix %
    float volume = 1.0f;      // deck fader
};

void apply(DJEngine& engine, int number, const DeckOptions& o) {
    auto& d = engine.deck(number);
    auto& dsp = engine.transitionDSP();
    d.timePitch->setRate(o.rate);
    audio::EqNode* bands[] = {d.bassEQ, d.midEQ, d.highEQ};
    for (int i = 0; i < o.eq.size() && i < 3; ++i) bands[i]->setGain(o.eq[i]);
    if (!o.filter.isEmpty()) {
        const auto parts = o.filter.split(':');
        d.filterEQ->setType(parts[0] == "highpass" ? audio::EqType::HighPass : audio::EqType::LowPass);
        d.filterEQ->setFrequency(float(Numbers::check(number == 1 ? "filter1" : "filter2", parts.value(1, "1000"), 10, 24000)));
        d.filterEQ->setBypass(false);
    }
    (number == 1 ? dsp.deck1Reverb : dsp.deck2Reverb)->setWetDryMix(o.reverb);
    if (o.delay.size() == 3) {
        auto* delay = number == 1 ? dsp.deck1Delay : dsp.deck2Delay;
        delay->setDelayTime(o.delay[0]);
        delay->setFeedback(o.delay[1]);
        delay->setWetDryMix(o.delay[2]);
    }
    d.mixer->setOutputVolume(o.volume);
}

TrackPtr trackFor(const QString& file) {
    auto t = Track::make();
    t->setTitle(QFileInfo(file).completeBaseName());
    t->setBookmarkData(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toEncoded());
    return t;
}

// --automix: the files are the library; the mix starts on the first and runs until it stops.
int runAutoMixCommand(const QCommandLineParser& p) {
    const Numbers n(p);
    // A home of its own for the render: no cue-point cache, settings or history of an earlier run
    // decides anything, so the same command gives the same mix.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "ryvo-render: cannot make a temporary home\n");
        return 1;
    }
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString dir = home.path() + (qstrcmp(var, "HOME") == 0 ? QString() : QLatin1Char('/') + QLatin1String(var));
        QDir().mkpath(dir);
        qputenv(var, QFile::encodeName(dir));
    }
    // The application stores automatic gain as on at its first start; the render mixes as it does.
    UserDefaults::standard().set(QStringLiteral("autoGainEnabled"), true);
    QVector<TrackPtr> tracks;
    const QString mode = p.value("mode");
    if (mode != QLatin1String("crossfade") && mode != QLatin1String("djmix")) {
        std::fprintf(stderr, "ryvo-render: --mode is crossfade or djmix, not %s\n", qPrintable(mode));
        return 2;
    }
    const bool analyse = !p.isSet("tempi");
    const QList<float> tempi = n.list("tempi", 0, kMaxBpm);
    tools::AutoMixOptions o;
    o.sampleRate = n.value("sample-rate", kMinRate, kMaxRate);
    o.blockSize = int(n.value("block", 1, kMaxBlock));
    o.masterVolume = float(n.value("volume", 0, 1));
    if (p.isSet("seconds")) o.maxSeconds = n.value("seconds", 0, kMaxSeconds);
    const QStringList files = p.positionalArguments();
    if (files.isEmpty()) {
        std::fprintf(stderr, "ryvo-render: --automix needs audio files\n");
        return 2;
    }
    for (int i = 0; i < files.size(); ++i) {
        QString error;
        const TrackPtr t = analyse ? tools::analysedTrackForFile(files[i], &error)
                                   : tools::trackForFile(files[i], i < tempi.size() ? tempi[i] : 0.0, &error);
        if (!t) {
            // As in the program: a file that cannot be read is left out of the mix.
            std::fprintf(stderr, "ryvo-render: skipping %s: %s\n", qPrintable(files[i]), qPrintable(error));
            continue;
        }
        // The test seams: this file's analysis made wrong on purpose.
        double shift = 0, factor = 1;
        for (auto [option, value] : {std::pair{"shift-grid", &shift}, std::pair{"scale-tempo", &factor}}) {
            for (const QString& spec : p.values(option)) {
                const QStringList parts = spec.split(QLatin1Char(':'));
                bool okN = false, okV = false;
                const int which = parts.size() == 2 ? parts[0].toInt(&okN) : 0;
                const double v = parts.size() == 2 ? parts[1].toDouble(&okV) : 0;
                if (!okN || !okV || !std::isfinite(v) || (value == &factor && !(v > 0)) || std::abs(v) > 1e4) {
                    std::fprintf(stderr, "ryvo-render: --%s needs N:number, not %s\n", option, qPrintable(spec));
                    return 2;
                }
                if (which == i + 1) *value = value == &shift ? v / 1000.0 : v;
            }
        }
        if (shift != 0 || factor != 1) tools::misplaceBeatGrid(*t, shift, factor);
        tracks << t;
    }
    if (tracks.isEmpty()) {
        std::fprintf(stderr, "ryvo-render: none of the files could be read\n");
        return 1;
    }
    o.maxTracks = int(tracks.size());   // each file once
    o.djMix = mode == QLatin1String("djmix");
    if (p.isSet("strategy")) o.strategy = int(n.value("strategy", 0, 9));
    o.deckStems = p.isSet("deck-stems") || p.isSet("transitions");
    if (p.isSet("max-transitions")) o.maxTransitions = int(n.value("max-transitions", 1, 10000));
    std::unique_ptr<LogCapture> mute;
    if (p.isSet("quiet")) mute = std::make_unique<LogCapture>(true);
    const tools::AutoMixResult r = tools::runAutoMix(tracks, o);
    mute.reset();
    if (!wav::writeInterleaved(p.value("out"), r.audio, 2, int(o.sampleRate), wav::Sample::Float32)) {
        std::fprintf(stderr, "ryvo-render: cannot write %s\n", qPrintable(p.value("out")));
        return 1;
    }
    if (p.isSet("deck-stems")) {
        for (int i = 0; i < 2; ++i) {
            const QString path = QStringLiteral("%1-deck%2.wav").arg(p.value("deck-stems")).arg(i + 1);
            if (!wav::writeInterleaved(path, r.deckAudio[i], 2, int(o.sampleRate), wav::Sample::Float32)) {
                std::fprintf(stderr, "ryvo-render: cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    if (p.isSet("transitions")) {
        QFile f(p.value("transitions"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(QJsonDocument(tools::transitionsJson(r, o.sampleRate)).toJson(QJsonDocument::Indented)) < 0) {
            std::fprintf(stderr, "ryvo-render: cannot write %s\n", qPrintable(p.value("transitions")));
            return 1;
        }
    }
    for (int i = 0; i < r.transitions.size(); ++i)
        std::printf("%s\n", qPrintable(tools::describe(r.transitions[i], i + 1, o.sampleRate)));
    const double seconds = double(r.audio.size() / 2) / o.sampleRate;
    std::printf("rendered %.1f s, %d tracks played: %s\n", seconds, int(r.playOrder.size()), qPrintable(r.playOrder.join(", ")));
    if (r.framesInTransition > 0)
        std::printf("cpu_share_of_one_core_in_crossfades %.4f\n", r.renderSecondsInTransition / (double(r.framesInTransition) / o.sampleRate));
    if (r.framesOutside > 0)
        std::printf("cpu_share_of_one_core_outside %.4f\n", r.renderSecondsOutside / (double(r.framesOutside) / o.sampleRate));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Hash tables iterate in the same order every run: nothing the render decides depends on a
    // per-process random seed.
    QHashSeed::setDeterministicGlobalSeed();
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription("Renders the engine offline to a WAV file.");
    p.addHelpOption();
    const QList<QCommandLineOption> opts = {
        {"deck1", "File on deck 1 (plays as the current track).", "file"},
        {"deck2", "File on deck 2 (plays alongside when given).", "file"},
        {"seconds", "Seconds to render (default 10).", "s", "10"},
        {"out", "Output WAV file.", "file", "render.wav"},
        {"sample-rate", "Output rate (default 44100).", "hz", "44100"},
        {"block", "Callback size in frames (default 512).", "frames", "512"},
        {"volume", "Master volume 0..1 (default 0.75).", "v", "0.75"},
        {"rate1", "Deck 1 tempo rate.", "r", "1"}, {"rate2", "Deck 2 tempo rate.", "r", "1"},
        {"eq1", "Deck 1 bass,mid,high gains in dB.", "db"}, {"eq2", "Deck 2 bass,mid,high gains in dB.", "db"},
        {"filter1", "Deck 1 filter lowpass:HZ or highpass:HZ.", "f"}, {"filter2", "Deck 2 filter.", "f"},
        {"reverb1", "Deck 1 reverb wet/dry %.", "pct", "0"}, {"reverb2", "Deck 2 reverb wet/dry %.", "pct", "0"},
        {"delay1", "Deck 1 delay time,feedback%,mix%.", "d"}, {"delay2", "Deck 2 delay.", "d"},
        {"fader2", "Deck 2 fader 0..1 (default 1 when deck 2 is given).", "v", "1"},
        {"gui-stall", "Report the longest GUI event-loop pause while loading."},
        {"quiet", "Do not print the engine's log."},
        {"automix", "Render the automatic mix over the files given as arguments (see --mode)."},
        {"tempi", "With --automix: the files' tempi in BPM, in order (the files are then not analysed).", "bpm,..."},
        {"mode", "With --automix: crossfade (Intelligent Crossfade, default) or djmix (DJ Mix).", "mode", "crossfade"},
        {"strategy", "With --mode djmix: every transition uses this strategy (0 to 9, 9 = Standard Crossfade, 7 = Hard Cut).", "n"},
        {"max-transitions", "With --automix: stop 20 s after this many transitions have ended.", "n"},
        {"shift-grid", "With --automix, a test seam: file N's (1-based) analysed beat grid moved MS milliseconds later, a wrong analysis on purpose.", "N:ms"},
        {"scale-tempo", "With --automix, a test seam: file N's analysed tempo times F (and its grid's spacing from its first beat), e.g. 0.6667 for a 2:3 reading.", "N:f"},
        {"deck-stems", "With --automix: also write each deck's output after its fader to PREFIX-deck1.wav and PREFIX-deck2.wav, frame for frame beside the mix.", "prefix"},
        {"transitions", "With --automix: write the transitions (frames, tracks, tempi, grids, strategy, deck positions) as JSON to this file.", "file"},
        {"bpm1", "Deck 1 track tempo in BPM (for --sync).", "bpm", "0"}, {"bpm2", "Deck 2 track tempo in BPM.", "bpm", "0"},
        {"sync", "Ramp deck 2 to deck 1's tempo over 32 beats, as before a crossfade."},
        {"knob", "Manual filter knob 0..1 (0.5 neutral) on the active deck.", "x"},
        {"effect", "Manual filter effect on the active deck: lowpass, highpass or build.", "name"},
    };
    p.addOptions(opts);
    p.addPositionalArgument("files", "With --automix: the audio files of the mix.", "[FILE...]");
    p.process(app);
    if (p.isSet("automix")) return runAutoMixCommand(p);
    if (!p.isSet("deck1")) {
        std::fprintf(stderr, "ryvo-render: --deck1 is required\n");
        return 2;
    }
    const Numbers n(p);
    const double rate = n.value("sample-rate", kMinRate, kMaxRate);
    const int block = int(n.value("block", 1, kMaxBlock));
    const double seconds = n.value("seconds", 0, kMaxSeconds);
    const float volume = float(n.value("volume", 0, 1));
    const double bpm1 = n.value("bpm1", 0, kMaxBpm), bpm2 = n.value("bpm2", 0, kMaxBpm);
    const double knob = p.isSet("knob") ? n.value("knob", 0, 1) : 0.5;
    DeckOptions d1{p.value("deck1"), float(n.value("rate1", kMinTempo, kMaxTempo)), n.list("eq1", kMinGainDB, kMaxGainDB, 3),
                   p.value("filter1"), float(n.value("reverb1", 0, 100)), {}, 1.0f};
    DeckOptions d2{p.value("deck2"), float(n.value("rate2", kMinTempo, kMaxTempo)), n.list("eq2", kMinGainDB, kMaxGainDB, 3),
                   p.value("filter2"), float(n.value("reverb2", 0, 100)), {}, float(n.value("fader2", 0, 1))};
    // Delay: time in seconds, feedback and mix in percent.
    for (auto [option, deck] : {std::pair{"delay1", &d1}, std::pair{"delay2", &d2}}) {
        const QList<float> v = n.list(option, -100, 100, 3);
        if (v.size() == 3) {
            Numbers::check(option, QString::number(v[0]), 0, 2);
            Numbers::check(option, QString::number(v[2]), 0, 100);
        }
        deck->delay = v;
    }

    std::unique_ptr<LogCapture> mute;
    if (p.isSet("quiet")) mute = std::make_unique<LogCapture>(true);

    auto output = std::make_unique<audio::OfflineOutput>(rate, block);
    auto* out = output.get();
    DJEngine engine(std::move(output));

    // The GUI thread's heartbeat: a 2 ms timer whose longest gap shows how long loading blocked it.
    QElapsedTimer beat;
    double worstGapMs = 0;
    QTimer heartbeat;
    heartbeat.setInterval(2);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        worstGapMs = std::max(worstGapMs, beat.nsecsElapsed() / 1e6);
        beat.restart();
    });
    beat.start();
    heartbeat.start();

    QElapsedTimer loadTime;
    loadTime.start();
    int pending = 1;
    bool ok = true;
    engine.loadSelectedTrack(trackFor(p.value("deck1")), [&] { --pending; });
    if (p.isSet("deck2")) {
        ++pending;
        engine.loadTrack(trackFor(p.value("deck2")), 2, true, [&](bool loaded) { ok = ok && loaded; --pending; });
    }
    while (pending > 0) app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    heartbeat.stop();
    const double loadSeconds = loadTime.nsecsElapsed() / 1e9;
    if (!engine.deck1Track() || !ok) {
        std::fprintf(stderr, "ryvo-render: a file could not be loaded\n");
        return 1;
    }

    // Ramps and sweeps tick on timers: from here on they follow the rendered frames.
    const bool timed = p.isSet("sync") || p.isSet("knob") || p.isSet("effect");
    ManualClock renderClock;
    std::unique_ptr<ManualClock::Scope> clockScope;
    if (timed) {
        clockScope = std::make_unique<ManualClock::Scope>(renderClock);
        engine.setAutoTransitionEnabled(false);   // the decks play as set, as without the clock
    }
    if (bpm1 > 0) engine.deck1Track()->setSmartBPM(bpm1);
    if (bpm2 > 0 && engine.deck2Track()) engine.deck2Track()->setSmartBPM(bpm2);

    apply(engine, 1, d1);
    engine.setMasterVolume(volume);
    engine.play();
    if (p.isSet("deck2")) {
        apply(engine, 2, d2);
        engine.deck(2).node->play();
    }
    if (p.isSet("sync")) {
        engine.deck(2).timePitch->setBypass(false);
        engine.syncBPMs(1, 2);
    }
    if (p.isSet("knob") || p.isSet("effect")) engine.toggleEffects();
    if (p.isSet("knob")) engine.applyFilterAmount(knob);
    if (p.value("effect") == "lowpass") engine.toggleLowPass();
    if (p.value("effect") == "highpass") engine.toggleHighPass();
    if (p.value("effect") == "build") engine.toggleFilterBuild();

    std::vector<float> audioOut;
    out->resetStats();
    const int64_t frames = int64_t(seconds * rate);
    for (int64_t done = 0; done < frames;) {
        // A second at a time; 20 ms at a time while timers follow the frames.
        const int64_t n = std::min<int64_t>(frames - done, timed ? int64_t(rate * 0.02) : int64_t(rate));
        out->renderInto(audioOut, n);
        engine.pumpAudioEvents();
        done += n;
        if (timed) renderClock.advance(double(n) / rate);
    }
    const auto stats = out->stats();
    if (!wav::writeInterleaved(p.value("out"), audioOut, 2, int(rate), wav::Sample::Float32)) {
        std::fprintf(stderr, "ryvo-render: cannot write %s\n", qPrintable(p.value("out")));
        return 1;
    }
    mute.reset();
    std::printf("rendered %.1f s at %.0f Hz in blocks of %d to %s\n", double(frames) / rate, rate, out->blockSize(),
                qPrintable(p.value("out")));
    std::printf("cpu_share_of_one_core %.4f\n", stats.totalSeconds / (double(frames) / rate));
    std::printf("worst_callback_share_of_period %.4f\n", stats.worstShare);
    std::printf("load_seconds %.3f\n", loadSeconds);
    if (p.isSet("gui-stall")) std::printf("gui_longest_pause_ms %.1f\n", worstGapMs);
    return 0;
}
