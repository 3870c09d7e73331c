// Echo Out's early entry: the first fitting candidate in order (sections by type, the analysed
// entry point, the first buildup, the cue-in), but none whose handover of the bass falls where the
// incoming track has no bass of its own. The incoming track here (200 s, so entries before 70 s)
// opens with a 24-second intro without bass; its bass comes in at 24 s. The strategy hands it the
// bass 3 s after the entry.
#include "engine/planning/EntryBass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace ryvo;
using namespace ryvo::planning;

namespace {

TrackSection section(TrackSectionType type, double start) {
    TrackSection s;
    s.type = type;
    s.startTime = start;
    s.endTime = start + 16;
    return s;
}

// Low bass against the body: 35 dB under it before `bassFrom`, at it from there on; the window
// read is the stretch from `at`, so one that reaches into the bass by half reads 3 dB under.
EntryBassProbe probe(double bassFrom, double handover = 3) {
    EntryBassProbe p;
    p.handoverSeconds = handover;
    p.bassAt = [bassFrom](double at) -> std::optional<double> {
        if (at >= 200) return std::nullopt;
        const double inside = std::clamp((at + kEntryBassWindowSeconds - bassFrom) / kEntryBassWindowSeconds, 0.0, 1.0);
        return 10 * std::log10(std::max(inside + (1 - inside) * std::pow(10.0, -3.5), 1e-12));
    };
    return p;
}

} // namespace

TEST(EntryBass, EchoOutEntersOnlyWhereTheIncomingTrackCarriesBassAtTheHandover) {
    using T = TrackSectionType;
    struct Case {
        const char* what;
        QVector<TrackSection> sections;
        std::optional<double> entryPoint, firstBuildup;
        double cueIn;
        EntryBassProbe bass;
        std::optional<double> entry;
        const char* label;
        int passedOver;
    };
    const Case cases[] = {
        {"a buildup inside the bassless intro is passed over for the verse on the body",
         {section(T::intro, 0), section(T::buildup, 15.8), section(T::verse, 40)}, std::nullopt, std::nullopt, 0, probe(24), 40.0, "Verse", 1},
        {"then the analysed entry point where the sections all hand over without bass",
         {section(T::buildup, 8), section(T::breakdown, 12)}, 24.3, std::nullopt, 0, probe(24), 24.3, "entry point", 2},
        {"a second buildup of the same type, on the body, before the entry point",
         {section(T::buildup, 8), section(T::buildup, 30)}, 24.3, std::nullopt, 0, probe(24), 30.0, "Buildup", 1},
        {"the first buildup point where the entry point is bassless",
         {}, 10.0, 26.0, 0, probe(24), 26.0, "first buildup", 1},
        {"an entry whose handover reaches the bass half-way (3 dB under the body) counts", {section(T::buildup, 20)}, std::nullopt,
         std::nullopt, 0, probe(24), 20.0, "Buildup", 0},
        {"an entry a second earlier hands over without it", {section(T::buildup, 18)}, std::nullopt, std::nullopt, 0, probe(24),
         std::nullopt, "", 1},
        {"the handover's lead counts: with none, the same buildup is bassless", {section(T::buildup, 20)}, std::nullopt,
         std::nullopt, 0, probe(24, 0), std::nullopt, "", 1},
        {"nothing with bass: no early entry", {section(T::intro, 5), section(T::buildup, 15.8)}, 12.0, 14.0, 16.0, probe(24),
         std::nullopt, "", 5},
        {"the cue-in as the last resort", {}, std::nullopt, std::nullopt, 33.0, probe(24), 33.0, "cueIn", 0},
        {"a track whose bass cannot be read is entered as the sections say", {section(T::buildup, 15.8)}, std::nullopt,
         std::nullopt, 0, EntryBassProbe{3, nullptr}, 15.8, "Buildup", 0},
        {"entries at 2 s or before and at the latest or after do not fit, with bass or not",
         {section(T::intro, 2), section(T::buildup, 70)}, 75.0, std::nullopt, 1.0, probe(0), std::nullopt, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EchoOutEntryInput in;
        in.latest = 0.35 * 200;
        in.sections = c.sections;
        in.entryPoint = c.entryPoint;
        in.firstBuildup = c.firstBuildup;
        in.cueIn = c.cueIn;
        in.bass = c.bass;
        const EchoOutEntry e = echoOutEntry(in);
        ASSERT_EQ(e.entry.has_value(), c.entry.has_value()) << e.entry.value_or(-1);
        if (c.entry) {
            EXPECT_DOUBLE_EQ(*e.entry, *c.entry);
            EXPECT_EQ(e.label, QString::fromUtf8(c.label));
        }
        EXPECT_EQ(e.passedOver.size(), c.passedOver) << e.passedOver.join(" | ").toStdString();
    }
}
