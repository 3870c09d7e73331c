// The vocal clash check over two stored timelines: the counting rules at the threshold, the window
// and the timeline ends, drops without real vocals, the recommendation by severity and clear
// point, the clear-window search limits, and refused positions.
#include "analysis/vocal/VocalClashDetector.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

using namespace ryvo;

namespace {

const Track& trackWith(std::optional<QVector<double>> timeline, double duration = 0, const QString& title = "T") {
    static std::vector<TrackPtr> kept;   // the tracks outlive the statement that checks them
    TrackPtr t = Track::make();
    t->setTitle(title);
    t->setDuration(duration > 0 ? duration : (timeline ? double(timeline->size()) : 60));
    if (timeline) t->setVocalTimeline(*timeline);
    kept.push_back(t);
    return *t;
}

QVector<double> filled(int n, double v) { return QVector<double>(n, v); }

QVector<double> withSpan(int n, double base, int from, int to, double v) {
    QVector<double> t(n, base);
    for (int i = from; i < to && i < n; ++i) t[i] = v;
    return t;
}

} // namespace

TEST(VocalClash, CountsSecondsAboveTheThresholdOnBothSides) {
    struct Case {
        const char* name;
        std::optional<QVector<double>> out, in;
        double outPos, inPos, window;
        bool clash;
        int seconds;
        double severity;
    };
    const Case cases[] = {
        {"no timeline", std::nullopt, filled(60, 1), 0, 0, 10, false, 0, 0},
        {"a window of 0 s", filled(60, 1), filled(60, 1), 0, 0, 0, false, 0, 0},
        {"exactly 0.5 is no vocal", filled(60, 0.5), filled(60, 1), 0, 0, 10, false, 0, 0},
        {"0.51 for 4 s", filled(60, 0.51), filled(60, 0.51), 0, 0, 4, true, 4, 0.51},
        {"three seconds are not enough", filled(60, 1), filled(60, 1), 0, 0, 3, false, 3, 0},
        {"the outgoing timeline ends in the window", filled(14, 1), filled(60, 1), 11, 0, 10, false, 3, 0},
        {"whole seconds of the positions", withSpan(60, 0, 12, 13, 1), withSpan(60, 0, 0, 1, 0.8), 12.9, 0.7, 1,
         false, 1, 0},
    };
    VocalClashDetector d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto r = d.detectClash(trackWith(c.out), trackWith(c.in), std::nullopt, c.outPos, c.inPos, c.window);
        EXPECT_EQ(r.hasClash, c.clash);
        EXPECT_EQ(r.clashSeconds, c.seconds);
        EXPECT_DOUBLE_EQ(r.severity, c.severity);
        if (!c.clash) {
            EXPECT_EQ(r.recommendation, ClashRecommendation::clearToMix);
        }
    }
    LogCapture log;
    d.detectClash(trackWith(filled(60, 1), 0, "Out"), trackWith(std::nullopt), std::nullopt, 0, 0, 8);
    EXPECT_TRUE(log.contains("   Outgoing track: Out"));
    EXPECT_TRUE(log.contains("   - vocalTimeline count: 60 seconds"));
    EXPECT_TRUE(log.contains("   - detection method: none"));
    EXPECT_TRUE(log.contains("⚠️ [VocalClash] No vocal timeline data - using fallback (no clash)"));
    log.clear();
    d.detectClash(trackWith(filled(60, 0.2)), trackWith(filled(60, 1)), std::nullopt, 0, 0, 0);
    EXPECT_TRUE(log.contains("      Clash seconds: 0/0 (need 4"));
}

TEST(VocalClash, DropsWithoutRealVocalsAreLeftOut) {
    // The outgoing track's seconds 10 … 19 clash; a drop over 10 … 19 decides whether they count.
    struct Case {
        const char* name;
        double dropValue;          // value of the drop span outside the clash seconds' own 0.9
        QVector<double> span;      // the timeline over the drop, or empty for the plain case
        bool counted;
    };
    VocalClashDetector d;
    const QVector<double> in = filled(60, 0.9);
    auto out = [](QVector<double> dropSpan) {
        QVector<double> t(60, 0.0);
        for (int i = 0; i < dropSpan.size(); ++i) t[10 + i] = dropSpan[i];
        return t;
    };
    // Mean 0.6 over the span: vocals. Mean 0.4 with half the values above 0.5: not vocals.
    const QVector<double> mean06 = {0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6};
    const QVector<double> mean04 = {0.7, 0.1, 0.7, 0.1, 0.7, 0.1, 0.7, 0.1, 0.7, 0.1};
    const QVector<DropPoint> drops = {DropPoint{10, 19}};
    const auto vocal = d.detectClash(trackWith(out(mean06)), trackWith(in), drops, 10, 10, 10);
    EXPECT_EQ(vocal.clashSeconds, 10);
    const auto thin = d.detectClash(trackWith(out(mean04)), trackWith(in), drops, 10, 10, 10);
    EXPECT_EQ(thin.clashSeconds, 0);
    EXPECT_FALSE(thin.hasClash);

    const Track& t = trackWith(out(mean06));
    EXPECT_TRUE(VocalClashDetector::dropHasVocals(*t.vocalTimeline(), t, 10, 19));
    EXPECT_FALSE(VocalClashDetector::dropHasVocals(*t.vocalTimeline(), t, 10, 10.5));   // one index
    Track& silent = const_cast<Track&>(trackWith(filled(60, 1), 0));
    silent.setDuration(0);
    EXPECT_FALSE(VocalClashDetector::dropHasVocals(*silent.vocalTimeline(), silent, 0, 30));
}

TEST(VocalClash, RecommendationBySeverityAndClearPoint) {
    struct Case {
        const char* name;
        double value;               // both tracks' value over the window
        QVector<double> incoming;   // the incoming timeline (its start is the window)
        ClashRecommendation expected;
        std::optional<int> clearPoint;
    };
    // An incoming track vocal for 10 s and then free: the first 10 s window more than 70 % free starts at 8.
    const QVector<double> clearAt8 = withSpan(60, 0.0, 0, 10, 0.8);
    const Case cases[] = {
        {"0.8 with a clear point at 8", 0.8, clearAt8, ClashRecommendation::delayTransition, 8},
        {"0.8 and never clear", 0.8, filled(60, 0.8), ClashRecommendation::mixAnyway, std::nullopt},
        {"0.6 whatever the clear point", 0.6, withSpan(60, 0.0, 0, 10, 0.6), ClashRecommendation::useEQ, 8},
        {"0.8 clear only at 20", 0.8, withSpan(60, 0.0, 0, 22, 0.8), ClashRecommendation::delayTransition, 20},
    };
    VocalClashDetector d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto r = d.detectClash(trackWith(filled(60, c.value)), trackWith(c.incoming), std::nullopt, 0, 0, 10);
        ASSERT_TRUE(r.hasClash);
        EXPECT_NEAR(r.severity, c.value, 1e-12);
        EXPECT_EQ(r.recommendation, c.expected);
        EXPECT_EQ(r.nextClearPoint, c.clearPoint);
        d.printReport(r, "A", "B");
        EXPECT_TRUE(log.contains(QStringLiteral("   Recommendation: ") + recommendationText(c.expected)));
        EXPECT_TRUE(c.clearPoint ? log.contains(QString("   Next clear point: %1 seconds (wait %1 seconds)").arg(*c.clearPoint))
                                 : log.contains("   No clear window found in next 30 seconds"));
    }
}

TEST(VocalClash, ClearWindowSearchLimits) {
    // A timeline vocal until `from` and free after it: the first clear 20 s window starts at from − 5.
    auto clearFrom = [](int n, int from) { return withSpan(n, 0.9, from, n, 0.0); };
    struct Case {
        int count, clearFrom;
        std::optional<int> expected;
    };
    // 60 values try offsets 0 … 29, 40 values 0 … 19, 20 values none.
    for (const Case& c : {Case{60, 34, 29}, Case{60, 35, std::nullopt}, Case{40, 24, 19}, Case{40, 25, std::nullopt},
                          Case{20, 0, std::nullopt}}) {
        SCOPED_TRACE(testing::Message() << c.count << " values, clear from " << c.clearFrom);
        EXPECT_EQ(VocalClashDetector::findNextClearWindow(clearFrom(c.count, c.clearFrom), 0, 20, 30), c.expected);
    }
    // 70 % below 0.5 does not qualify, 75 % does (window of 20: 14 vs 15 values).
    QVector<double> t70 = withSpan(21, 0.0, 0, 6, 0.9);
    EXPECT_EQ(VocalClashDetector::findNextClearWindow(t70, 0, 20, 1), std::nullopt);
    QVector<double> t75 = withSpan(21, 0.0, 0, 5, 0.9);
    EXPECT_EQ(VocalClashDetector::findNextClearWindow(t75, 0, 20, 1), std::optional<int>(0));
}

TEST(VocalClash, RefusesNegativeOrNonFinitePositions) {
    VocalClashDetector d;
    const Track& a = trackWith(filled(60, 1));
    const Track& b = trackWith(filled(60, 1));
    for (auto [o, i, w] : {std::tuple{-1.0, 0.0, 10.0}, {0.0, NAN, 10.0}, {0.0, 0.0, INFINITY}, {0.0, 0.0, -5.0},
                           {1e300, 0.0, 10.0}}) {
        LogCapture log;
        const auto r = d.detectClash(a, b, std::nullopt, o, i, w);
        EXPECT_FALSE(r.hasClash);
        EXPECT_EQ(r.clashSeconds, 0);
        EXPECT_EQ(r.recommendation, ClashRecommendation::clearToMix);
        EXPECT_EQ(log.lines().size(), 1);
    }
}
