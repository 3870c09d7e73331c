// ryvo-mixcheck: per transition of a rendered DJ mix, how far apart the two decks' kicks, onsets and
// downbeats are while both are heard, and where the transition started in the outgoing track's
// phrase. Input: the decks' own outputs and the transitions of one render:
//   ryvo-render --automix --mode djmix --deck-stems mix --transitions mix.json --out mix.wav A B
//   ryvo-mixcheck --deck1 mix-deck1.wav --deck2 mix-deck2.wav --transitions mix.json [--json out.json]
//                 [--source A --source B ...] [--truth A.beats ...]
// With the tracks' files (--source, matched to the transitions' tracks by file name without its
// extension, as the render titles them) each transition is also read against them: the beat
// offset from each deck's audio against its file, and the mix's low-band hole (SourceCheck.h).
// Each blend is also judged by each deck's own beats (DeckBeats.h): the track's truth file where
// one is given, else the deck's stem.
// Prints a table (one row per transition); --json writes the same with every window's offset.
#include "platform/decode/AudioFile.h"
#include "tools/mixcheck/AudioBars.h"
#include "tools/mixcheck/DeckBeats.h"
#include "tools/mixcheck/MixCheck.h"
#include "tools/mixcheck/SourceCheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cstdio>
#include <limits>

using namespace ryvo;

namespace {

std::optional<std::vector<float>> monoFile(const QString& path, double* rate) {
    QString error;
    auto audio = decodeAudioFile(path, &error);
    if (!audio || audio->channelData.empty()) {
        std::fprintf(stderr, "ryvo-mixcheck: cannot read %s: %s\n", qPrintable(path), qPrintable(error));
        return std::nullopt;
    }
    *rate = audio->sampleRate;
    std::vector<float> mono(size_t(audio->frames()), 0.0f);
    const double share = 1.0 / double(audio->channelData.size());
    for (const auto& ch : audio->channelData)
        for (size_t i = 0; i < mono.size(); ++i) mono[i] += float(ch[i] * share);
    return mono;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(
        "Measures how the decks of a rendered DJ mix keep their beats and bars together.\n\n"
        "Each blend is also judged by the beats each deck played, not by the grids the engine played them by: two tempi at\n"
        "once (the decks' beat periods, octaves folded, more than 3 % apart), beats more than 10 ms apart (median), downbeats\n"
        "a beat or more apart. A deck's beats come from its track's truth file (--truth) where one is given, else from the\n"
        "onsets of the deck's output.\n\n"
        "Truth file: plain text, one beat a line: the beat's time in seconds from the start of the track's file, then\n"
        "optionally its number within the bar (1 marks a downbeat); '#' starts a comment; fields split by spaces or tabs:\n"
        "  # 120 BPM, 4/4, first downbeat at 0.5 s\n"
        "  0.500 1\n"
        "  1.000 2\n"
        "  1.500 3\n"
        "  2.000 4\n"
        "  2.500 1\n"
        "A truth file is matched to its track by its name without the extension (TITLE.beats for TITLE.wav).");
    p.addHelpOption();
    p.addOptions({
        {"deck1", "Deck 1's output (ryvo-render --deck-stems PREFIX: PREFIX-deck1.wav).", "file"},
        {"deck2", "Deck 2's output.", "file"},
        {"transitions", "The render's transitions (ryvo-render --transitions FILE).", "file"},
        {"json", "Also write the results, with every window, as JSON to this file.", "file"},
        {"audible-db", "Windows count while both decks are within this many dB of their own level (default 20).", "db", "20"},
        {"min-correlation", "Windows where a smaller share of the kicks agree with their offset say nothing (default 0.25).", "r", "0.25"},
        {"min-onset-correlation", "Windows whose onset envelopes correlate less than this say nothing (default 0.3).", "r", "0.3"},
        {"label", "Text put before each table row (e.g. the render's name).", "text"},
        {"no-header", "Print the rows only."},
        {"source", "A track's file (repeat for each track): each transition is also read against its tracks' files.", "file"},
        {"truth", "A track's truth file (repeat for each track; format above): its decks' beats are read from it.", "file"},
        {"print-header", "Print the table's header (after --label's width, or the label itself) and nothing else."},
    });
    p.process(app);
    if (p.isSet("print-header")) {
        std::printf("%s %s\n", qPrintable(p.value("label")), qPrintable(mixcheck::tableHeader() + QLatin1Char(' ') + mixcheck::audioDownbeatHeader() + QLatin1Char(' ') + mixcheck::sourceHeader() + QLatin1Char(' ') + mixcheck::blendHeader()));
        return 0;
    }
    if (!p.isSet("deck1") || !p.isSet("deck2") || !p.isSet("transitions")) {
        std::fprintf(stderr, "ryvo-mixcheck: --deck1, --deck2 and --transitions are required\n");
        return 2;
    }
    QFile f(p.value("transitions"));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "ryvo-mixcheck: cannot read %s\n", qPrintable(p.value("transitions")));
        return 1;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parseError);
    if (!doc.isObject()) {
        std::fprintf(stderr, "ryvo-mixcheck: %s: %s\n", qPrintable(p.value("transitions")), qPrintable(parseError.errorString()));
        return 1;
    }
    double rate1 = 0, rate2 = 0;
    const auto deck1 = monoFile(p.value("deck1"), &rate1);
    const auto deck2 = monoFile(p.value("deck2"), &rate2);
    if (!deck1 || !deck2) return 1;
    if (rate1 != rate2) {
        std::fprintf(stderr, "ryvo-mixcheck: the decks' files have different rates\n");
        return 1;
    }
    mixcheck::Options options;
    bool ok = false;
    options.audibleDb = p.value("audible-db").toDouble(&ok);
    if (!ok || !(options.audibleDb > 0 && options.audibleDb <= 120)) {
        std::fprintf(stderr, "ryvo-mixcheck: --audible-db needs a number from 0 to 120\n");
        return 2;
    }
    options.minCorrelation = p.value("min-correlation").toDouble(&ok);
    if (!ok || !(options.minCorrelation >= -1 && options.minCorrelation <= 1)) {
        std::fprintf(stderr, "ryvo-mixcheck: --min-correlation needs a number from -1 to 1\n");
        return 2;
    }
    options.minOnsetCorrelation = p.value("min-onset-correlation").toDouble(&ok);
    if (!ok || !(options.minOnsetCorrelation >= -1 && options.minOnsetCorrelation <= 1)) {
        std::fprintf(stderr, "ryvo-mixcheck: --min-onset-correlation needs a number from -1 to 1\n");
        return 2;
    }
    const QString label = p.isSet("label") ? p.value("label") + QLatin1Char(' ') : QString();
    if (!p.isSet("no-header"))
        std::printf("%s%s\n", qPrintable(QString(label.size(), QLatin1Char(' '))),
                    qPrintable(mixcheck::tableHeader() + QLatin1Char(' ') + mixcheck::audioDownbeatHeader() + QLatin1Char(' ') + mixcheck::sourceHeader() +
                               QLatin1Char(' ') + mixcheck::blendHeader()));
    std::map<QString, mixcheck::TruthBeats> truths;
    for (const QString& path : p.values("truth")) {
        QString error;
        const auto truth = mixcheck::readTruthBeats(path, &error);
        if (!truth) {
            std::fprintf(stderr, "ryvo-mixcheck: %s: %s\n", qPrintable(path), qPrintable(error));
            return 1;
        }
        truths[QFileInfo(path).completeBaseName()] = *truth;
    }
    // The tracks' files by title, each read once.
    std::map<QString, mixcheck::SourceAudio> sources;
    for (const QString& path : p.values("source")) {
        mixcheck::SourceAudio s;
        const auto mono = monoFile(path, &s.sampleRate);
        if (!mono) return 1;
        s.mono = *mono;
        sources[QFileInfo(path).completeBaseName()] = std::move(s);
    }
    auto sourceOf = [&](const QString& title) -> const mixcheck::SourceAudio* {
        const auto it = sources.find(title);
        return it == sources.end() ? nullptr : &it->second;
    };
    QJsonArray results;
    int index = 0;
    const std::vector<mixcheck::Transition> transitions = mixcheck::parseTransitions(doc.object());
    for (const mixcheck::Transition& t : transitions) {
        mixcheck::Report r = mixcheck::measure(t, *deck1, *deck2, rate1, options);
        r.index = ++index;
        // Each deck is read alone only between its transitions, where its pace stays as it was.
        double previousEnd = 0.0, nextStart = std::numeric_limits<double>::infinity();
        for (const mixcheck::Transition& o : transitions) {
            if (o.end <= t.start) previousEnd = std::max(previousEnd, o.end);
            if (o.start >= t.end) nextStart = std::min(nextStart, o.start);
        }
        const mixcheck::AudioDownbeat audio = mixcheck::audioDownbeat(t, r, *deck1, *deck2, rate1, previousEnd, nextStart);
        const mixcheck::SourceReport bySource =
            mixcheck::measureAgainstSources(t, *deck1, *deck2, rate1, sourceOf(t.fromTrack.title), sourceOf(t.toTrack.title));
        // The blend judged by each deck's own beats, while both play.
        const double from = r.blendStart, to = t.end;
        auto deckBeats = [&](const mixcheck::TrackGrid& track, int deck) {
            const auto it = truths.find(track.title);
            if (it != truths.end()) return mixcheck::beatsFromTruth(it->second, t.trace, deck - 1, from, to);
            return mixcheck::beatsFromStem(deck == 1 ? *deck1 : *deck2, rate1, from, to);
        };
        const int inDeck = t.fromDeck == 1 ? 2 : 1;
        mixcheck::BlendJudgement blend = mixcheck::judgeBlend(deckBeats(t.fromTrack, t.fromDeck), deckBeats(t.toTrack, inDeck));
        blend.from = from;
        blend.to = to;
        // Without both decks' true bar lines, the bars as the decks' audio reads them.
        if (!blend.downbeatBeats && audio.beats) blend.downbeatBeats = double(*audio.beats);
        std::printf("%s%s %s %s %s\n", qPrintable(label), qPrintable(mixcheck::tableRow(r)), qPrintable(mixcheck::audioDownbeatCell(audio)),
                    qPrintable(mixcheck::sourceCell(bySource)), qPrintable(mixcheck::blendCell(blend)));
        QJsonObject o = mixcheck::toJson(r);
        o["audioDownbeat"] = mixcheck::toJson(audio);
        o["sources"] = mixcheck::toJson(bySource);
        o["ownBeats"] = mixcheck::toJson(blend);
        results.append(o);
    }
    if (p.isSet("json")) {
        QFile out(p.value("json"));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(QJsonDocument(results).toJson()) < 0) {
            std::fprintf(stderr, "ryvo-mixcheck: cannot write %s\n", qPrintable(p.value("json")));
            return 1;
        }
    }
    return 0;
}
