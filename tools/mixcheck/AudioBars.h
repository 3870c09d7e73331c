// Where each deck's bar 1 lies by its own audio, and the decks' downbeat offset from that reading.
// The downbeat offset from the grids (MixCheck's Bars) is only as right as each track's bar lines;
// this reading takes the deck's beats as the trace says it played them, over the seconds it plays
// alone (the outgoing deck before the blend, the incoming after it), and asks the analysis's
// bar-phase evidence (section steps, chord and bass changes, a kick that stands out; see
// analysis/BarPhase.h) which beat of its grid's bars is the bar's first. Offline tool code.
#pragma once

#include "tools/mixcheck/MixCheck.h"

#include <QJsonObject>
#include <QString>
#include <limits>
#include <optional>
#include <vector>

namespace ryvo::mixcheck {

// One deck's reading: how many beats after its grid's bar line the audio puts bar 1 (0 … n-1),
// nothing where the evidence is weak; and the evidence per beat of the grid's bar.
struct DeckBars {
    std::optional<int> beatsAfterGrid;
    int beats = 0;        // beats read
    QString evidence;
};

struct AudioDownbeat {
    DeckBars out, in;
    std::optional<int> beats;     // whole-beat difference of the decks' audio bar phases
    std::optional<double> ms;     // the downbeat offset with the audio's bar lines
};

// Seconds each deck is read alone, at most.
constexpr double kSoloSeconds = 60.0;

// The deck's beats (its track's grid) where the trace, and beyond it the line from the trace's
// nearer end, puts them between mix seconds `from` and `to`, read for bar 1: only the stretch
// the deck plays straight through that ends at `to` (`endsAtTo`, the outgoing deck) or starts at
// `from` (the incoming deck).
DeckBars deckBars(const std::vector<float>& mono, double sampleRate, const TrackGrid& track,
                  const std::vector<TraceRow>& trace, int deck, double from, double to, bool endsAtTo);

// Both decks read alone around transition `t` and the downbeat offset `r` reported by the grids
// moved by the difference between the audio's bar lines and the grids'. Beyond the trace a deck
// keeps its pace only until a neighbouring transition changes it: the outgoing deck is read from
// `previousEnd` (where the transition before ended) on, the incoming one up to `nextStart`
// (where the next begins).
AudioDownbeat audioDownbeat(const Transition& t, const Report& r, const std::vector<float>& deck1Mono,
                            const std::vector<float>& deck2Mono, double sampleRate, double previousEnd = 0,
                            double nextStart = std::numeric_limits<double>::infinity());

QString audioDownbeatHeader();
QString audioDownbeatCell(const AudioDownbeat& a);   // "ms beats" with "a", or "-"
QJsonObject toJson(const AudioDownbeat& a);

} // namespace ryvo::mixcheck
