/*
 * Exercises Track and VocalSegment as plain values in memory, with no store opened. Most tests
 * walk a table of cases and print the failing input, so a new rule is usually one more row. The
 * vocal timeline is checked from both sides, as decoded numbers and as stored bytes, because the
 * two can differ in whether they are present.
 */
#include "library/Track.h"
#include "library/VocalSegment.h"

#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>

using namespace ryvo;

TEST(Track, NewRecordHasDefaultsAndFreshIdentity) {
    auto a = Track::make();
    auto b = Track::make();
    EXPECT_NE(a->id(), b->id());
    EXPECT_TRUE(a->addedDate().isValid());
    EXPECT_FALSE(a->isAnalyzing());
    EXPECT_FALSE(a->fileURL().has_value());
    EXPECT_FALSE(a->hasVocals().has_value());
    EXPECT_FALSE(a->playlists().has_value());
    EXPECT_EQ(a->rating(), 0);
}

// A key matches itself, its two neighbours on a wheel of twelve and the same number with the other
// letter. The wheel wraps, so 12B gives 1B and 11B. Text outside the table, such as lowercase 8a
// or an empty key, matches only itself.
TEST(Track, CompatibleKeys) {
    struct Case { const char* key; QSet<QString> expected; };
    const Case cases[] = {
        {"8A", {"8A", "9A", "7A", "8B"}},
        {"12B", {"12B", "1B", "11B", "12A"}},
        {"1A", {"1A", "2A", "12A", "1B"}},
        {"8a", {"8a"}},
        {"", {""}},
    };
    for (const auto& c : cases) {
        Track t;
        t.setCamelotKey(c.key);
        EXPECT_EQ(t.compatibleKeys(), c.expected) << c.key;
    }
    EXPECT_EQ(Track::camelotCompatibilityTable().size(), 24);
    // The sets above ignore order; this list fixes it: the key itself, one up, one down, then the
    // other letter.
    EXPECT_EQ(Track::camelotCompatibilityTable().value("12A"), (QStringList{"12A", "1A", "11A", "12B"}));
}

TEST(Track, TimeSignatureCompatibility) {
    struct Case { std::optional<QString> a, b; bool expected; };
    // 4/4 and 6/8 mix in either direction, and a missing signature passes beside both. 3/4 accepts
    // 3/4 but refuses the other two.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true}, {std::nullopt, "4/4", true}, {"4/4", "6/8", true},
        {"6/8", "4/4", true},                {"3/4", "3/4", true},        {"3/4", "4/4", false},
        {"6/8", std::nullopt, true},         {"3/4", "6/8", false},
    };
    for (const auto& c : cases) {
        Track a, b;
        a.setTimeSignature(c.a);
        b.setTimeSignature(c.b);
        EXPECT_EQ(a.isTimeSignatureCompatible(b), c.expected)
            << a.timeSignature().value_or("-").toStdString() << " vs " << b.timeSignature().value_or("-").toStdString();
    }
}

TEST(Track, VocalTimelineEncoding) {
    Track t;
    EXPECT_FALSE(t.vocalTimeline().has_value());

    // A third and 1e-9 would expose any rounding in the written digits.
    const QVector<double> values{0.0, 0.25, 1.0 / 3.0, 1e-9, 1.0};
    t.setVocalTimeline(values);
    EXPECT_EQ(t.vocalTimeline(), values);   // exact round trip
    EXPECT_FALSE(t.vocalTimelineData()->contains(' '));

    // Clearing the timeline stores the JSON text null, so the bytes are present while the decoded
    // value is absent.
    t.setVocalTimeline(std::nullopt);
    EXPECT_EQ(t.vocalTimelineData(), std::optional<QByteArray>("null"));
    EXPECT_FALSE(t.vocalTimeline().has_value());

    // JSON has no NaN, so one such value leaves no bytes at all, not even the earlier null.
    t.setVocalTimeline(QVector<double>{0.5, std::nan("")});
    EXPECT_FALSE(t.vocalTimelineData().has_value());

    struct Stored { QByteArray bytes; bool present; };
    // An empty array is still a timeline, but a single element that is not a number rejects the
    // whole array.
    const Stored stored[] = {{"[]", true}, {"[1,2]", true}, {"not json", false}, {"null", false},
                             {"[1,\"a\"]", false}, {"{\"a\":1}", false}};
    for (const auto& s : stored) {
        t.setVocalTimelineData(s.bytes);
        EXPECT_EQ(t.vocalTimeline().has_value(), s.present) << s.bytes.constData();
    }
}

TEST(VocalSegment, KeyedEncodingAndEquality) {
    const VocalSegment noIntensity{1.0, 2.0, 0.9, std::nullopt};
    EXPECT_EQ(noIntensity.toJson().keys(), (QStringList{"confidence", "endTime", "startTime"}));
    EXPECT_NE(noIntensity, (VocalSegment{1.0, 2.0, 0.9, 0.0}));
    // Since 0.0 equals -0.0, equal segments must hash alike or a hash lookup would miss them.
    EXPECT_EQ(qHash(VocalSegment{0.0, 1, 1, std::nullopt}), qHash(VocalSegment{-0.0, 1, 1, std::nullopt}));

    struct Case { const char* json; bool ok; std::optional<double> intensity; };
    // Intensity may be null or left out, but a wrong type fails the whole segment; unknown keys
    // are ignored.
    const Case cases[] = {
        {R"({"startTime":1,"endTime":2,"confidence":0.5,"intensity":null})", true, std::nullopt},
        {R"({"startTime":1,"endTime":2,"confidence":0.5})", true, std::nullopt},
        {R"({"startTime":1,"endTime":2,"confidence":0.5,"intensity":0.7,"extra":"x"})", true, 0.7},
        {R"({"startTime":1,"endTime":2})", false, std::nullopt},
        {R"({"startTime":1,"endTime":"2","confidence":0.5})", false, std::nullopt},
        {R"({"startTime":1,"endTime":2,"confidence":0.5,"intensity":"loud"})", false, std::nullopt},
    };
    for (const auto& c : cases) {
        QString error;
        auto s = VocalSegment::fromJson(QJsonDocument::fromJson(c.json).object(), &error);
        ASSERT_EQ(s.has_value(), c.ok) << c.json;
        if (s) EXPECT_EQ(s->intensity, c.intensity) << c.json;
        else EXPECT_FALSE(error.isEmpty());
    }
}
