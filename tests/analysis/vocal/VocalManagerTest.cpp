// The offline vocal entry point: which strategy runs under which switches, the fallback from a
// failing stem strategy, the method's raw values, and the genre-adjusted verdict.
#include "analysis/Signals.h"
#include "analysis/vocal/VocalDetectionManager.h"
#include "platform/Log.h"
#include "tools/common/WavWriter.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ryvo;


namespace {

// A stem strategy that answers as told and counts its calls.
struct FakeStemStrategy : VocalDetectionStrategy {
    bool succeed = true;
    // Tells a strategy that was never asked from one that was asked and failed; both end in a
    // frequency result.
    int calls = 0;
    // The file and the audio are ignored, so this strategy can succeed without reading anything.
    // On failure it writes through `e`, so the caller must pass a valid pointer.
    std::optional<VocalDetectionResult> detectVocals(const QString&, const DecodedAudio*, VocalDetectionError* e) override {
        ++calls;
        if (!succeed) {
            *e = {VocalDetectionError::Kind::stemSeparationFailed, "exit 1"};
            return std::nullopt;
        }
        // The confidence of 0.95 differs from the 0.7 expected of the frequency strategy, so the
        // test can see whose result came back.
        return VocalDetectionResult{{1.0, 1.0}, true, VocalDetectionMethod::stemBased, 0.1, 0.95};
    }
    QString name() const override { return "Stem Separation (Demucs)"; }
};

} // namespace

TEST(VocalDetectionManager, ChoosesAndFallsBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.wav");
    // A real file is needed because the frequency strategy is not faked and has to decode it.
    ASSERT_TRUE(wav::writePlanar(path, test::silence(3).channelData, 44100));
    // Never written, so the frequency strategy fails on it as well.
    const QString missing = dir.filePath("missing.wav");

    struct Case {
        const char* name;
        // The stem strategy is called only when the first three are all true; `stemSucceeds`
        // matters only after that.
        bool useDemucs, stemSwitch, installed, stemSucceeds;
        QString file;
        std::optional<VocalDetectionMethod> method;   // none: the call fails
        int stemCalls;
        bool notInstalledLines, fallbackLines;
    };
    // Each of the first three rows turns off one condition. Only the missing tool is reported as
    // such; the two switches lead to the frequency strategy without that notice.
    const Case cases[] = {
        {"switch off", false, true, true, true, path, VocalDetectionMethod::frequencyBased, 0, false, false},
        {"setting off", true, false, true, true, path, VocalDetectionMethod::frequencyBased, 0, false, false},
        {"not installed", true, true, false, true, path, VocalDetectionMethod::frequencyBased, 0, true, false},
        {"stems", true, true, true, true, path, VocalDetectionMethod::stemBased, 1, false, false},
        {"stems fail", true, true, true, false, path, VocalDetectionMethod::frequencyBased, 1, false, true},
        {"both fail", true, true, true, false, missing, std::nullopt, 1, false, true},
        {"frequency fails", false, false, true, true, missing, std::nullopt, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VocalDetectionManager manager;
        auto stem = std::make_shared<FakeStemStrategy>();
        stem->succeed = c.stemSucceeds;
        manager.setStemDetector(stem);
        // The lambda holds a reference to `c`, which stays valid because the manager is destroyed
        // at the end of the same iteration.
        manager.setStemToolAvailable([&] { return c.installed; });
        manager.setUseDemucs(c.useDemucs);
        VocalSwitches s;
        s.useStemBasedVocalDetection = c.stemSwitch;
        manager.setSwitches(s);

        LogCapture log;
        QString error;
        const auto r = manager.detectVocals(c.file, &error);
        // The error text is printed on a mismatch, and the assertion then ends the whole test, so
        // `r` is read below only when it agrees with the row.
        ASSERT_EQ(r.has_value(), c.method.has_value()) << error.toStdString();
        if (r) {
            EXPECT_EQ(r->method, *c.method);
            EXPECT_EQ(r->confidence, *c.method == VocalDetectionMethod::stemBased ? 0.95 : 0.7);
        } else {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_FALSE(error.startsWith("Stem separation failed"));   // the stem error is dropped
        }
        EXPECT_EQ(stem->calls, c.stemCalls);
        EXPECT_EQ(log.contains("⚠️ [VocalDetection] Demucs not installed, falling back"), c.notInstalledLines);
        EXPECT_EQ(log.contains("pip3 install --user --break-system-packages demucs"), c.notInstalledLines);
        EXPECT_EQ(log.contains("⚠️ [VocalDetection] Stem detection failed, falling back to frequency-based"), c.fallbackLines);
        EXPECT_EQ(log.contains("   Error details: Stem separation failed: exit 1"), c.fallbackLines);
        // This line announces a direct choice of the frequency strategy. After a failed stem
        // attempt the fallback message stands in its place, so it is expected only when no stem
        // call was made.
        EXPECT_EQ(log.contains("🎵 [VocalDetection] Using Standard frequency detection"),
                  c.stemCalls == 0);
        EXPECT_FALSE(log.contains("[VocalDetection] Success"));   // debug lines stay off
    }
}

TEST(VocalDetectionManager, MethodRawValues) {
    EXPECT_EQ(vocalDetectionMethodFromRaw("Frequency Analysis"), VocalDetectionMethod::frequencyBased);
    EXPECT_EQ(vocalDetectionMethodFromRaw("Stem Separation (Demucs)"), VocalDetectionMethod::stemBased);
    EXPECT_EQ(vocalDetectionMethodFromRaw("Hybrid (Stems + Frequency)"), VocalDetectionMethod::hybrid);
    // A similar wording is not enough: an unknown raw value gives nothing instead of the nearest
    // method.
    EXPECT_EQ(vocalDetectionMethodFromRaw("Stem-based (Demucs)"), std::nullopt);
    EXPECT_EQ(VocalDetectionError{VocalDetectionError::Kind::demucsNotInstalled}.localizedDescription(),
              "Demucs is not installed. Please install using: pip install demucs");
}

TEST(GenreVocalExpectation, Categories) {
    struct Case {
        std::optional<QString> genre;
        GenreVocalExpectation expected;
    };
    // "Electropop" contains "pop", which by itself gives high, yet low is expected: the
    // instrumental match has to win. Surrounding blanks and a line end do not matter, and a
    // missing, empty or unlisted genre is moderate.
    const Case cases[] = {
        {std::nullopt, GenreVocalExpectation::moderate}, {QString(""), GenreVocalExpectation::moderate},
        {QString("Deep House"), GenreVocalExpectation::low}, {QString(" \tHip-Hop\t "), GenreVocalExpectation::high},
        {QString("Electropop"), GenreVocalExpectation::low}, {QString("Trap"), GenreVocalExpectation::high},
        {QString("Jazz"), GenreVocalExpectation::moderate}, {QString("Classical"), GenreVocalExpectation::moderate},
        {QString("Lofi"), GenreVocalExpectation::low}, {QString("Bhojpuri"), GenreVocalExpectation::high},
        {QString("pop\n"), GenreVocalExpectation::high},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.genre.value_or("<none>").toStdString());
        EXPECT_EQ(vocalExpectation(c.genre), c.expected);
    }
    EXPECT_EQ(vocalExpectationLabel(GenreVocalExpectation::low), "low (instrumental genre)");
    EXPECT_EQ(vocalExpectationLabel(GenreVocalExpectation::high), "high (vocal genre)");
}

TEST(GenreVocalExpectation, SignificantVocals) {
    // The mean is 0.45 but no value is above 0.5, so a positive verdict can come only from the
    // mean.
    std::vector<double> flat(20, 0.45);
    std::vector<double> partly(20, 0.0);   // 45 % at 0.9: mean 0.405
    // 9 of 20 values at 0.9 give a mean of 8.1 / 20 = 0.405 and a share of 45 % above 0.5.
    for (int i = 0; i < 9; ++i) partly[size_t(i)] = 0.9;
    // The mean is 0.5 while the share above 0.5 is 0, which shows whether the comparison is
    // strict.
    std::vector<double> halfAtHalf(10, 0.5);
    struct Case {
        const char* name;
        // A reference, so the vectors are named locals that outlive the table.
        const std::vector<double>& timeline;
        std::optional<QString> genre;
        bool expected;
    };
    const std::vector<double> empty;
    // The same timeline gets different verdicts by genre: `partly` is enough for jazz and pop but
    // not for techno, whose limits lie above both a mean of 0.405 and a share of 45 %. An empty
    // timeline is negative even for a vocal genre.
    const Case cases[] = {
        {"empty", empty, QString("Pop"), false},
        {"0.45 everywhere, no genre", flat, std::nullopt, true},
        {"0.45 everywhere, techno", flat, QString("Techno"), false},
        {"45 % vocal, techno", partly, QString("Techno"), false},
        {"45 % vocal, jazz", partly, QString("Jazz"), true},
        {"45 % vocal, pop", partly, QString("Pop"), true},
        {"values of exactly 0.5 count for the mean only", halfAtHalf, QString("Techno"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasSignificantVocals(c.timeline, c.genre), c.expected);
    }
}
