// Cue-point records in JSON and the cache file: record-by-record decoding, salvage of damaged
// and truncated files, non-finite records left out, the one-pass reader and the record-at-a-time
// writer giving what the general JSON reader and writer give, a bounded list of skipped records,
// atomic replacement that survives a writer killed halfway, saves over the size cap refused.
#include "analysis/structure/CuePointsCache.h"

#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <future>
#include <atomic>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace ryvo {
namespace {

// The entry point is the value that tells records apart in the tests. Drops do not overlap: drop 0
// runs from 30 to 45, drop 1 from 70 to 85. The first is short and the others extended, so both
// words appear in the text from two drops on. The date is a whole second in UTC because the file
// keeps no finer time; with milliseconds a record would not read back equal.
OptimalCuePoints sample(double entry, int drops = 2) {
    OptimalCuePoints c;
    c.entryPoint = entry;
    c.exitPoint = 200;
    c.peakEnergyPoint = 150;
    c.breakdownPoint = 100;
    c.buildupPoints = {20.5, 60};
    for (int i = 0; i < drops; ++i)
        c.dropPoints.append(DropPoint{30.0 + 40 * i, 45.0 + 40 * i, 15, 32, 0.7f, i == 0 ? DropIntensity::short_ : DropIntensity::extended});
    c.lastAnalyzed = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    return c;
}

// Padding to 12 digits makes text order the same as number order, so key(3) stands before key(4)
// in a sorted file. The tests that cut or break a file at a given record rely on that.
QString key(int i) { return QStringLiteral("00000000-0000-0000-0000-%1").arg(i, 12, 10, QLatin1Char('0')); }

QByteArray fileOf(const QHash<QString, OptimalCuePoints>& cache) { return cuepoints::encodeCache(cache); }

TEST(CuePointsJson, SavedFileListsSortedKeysAndUtcDatesAndReadsBackEqual) {
    QHash<QString, OptimalCuePoints> cache{{key(1), sample(9)}, {key(2), sample(12.25, 0)}};
    // 07:06:07 at two hours ahead of UTC is the same moment as the sample's 05:06:07, so the
    // record must be written with the UTC time and still compare equal to sample(9) when read
    // back.
    cache[key(1)].lastAnalyzed = QDateTime(QDate(2026, 3, 4), QTime(7, 6, 7), QTimeZone(7200));
    const QByteArray text = fileOf(cache);
    const QString s = QString::fromUtf8(text);
    // Record keys in ascending order, drop keys too, pretty-printed, dates in UTC to the second.
    const char* recordKeys[] = {"breakdownPoint", "buildupPoints", "dropPoints", "entryPoint", "exitPoint", "lastAnalyzed", "peakEnergyPoint"};
    qsizetype at = 0;
    for (const char* k : recordKeys) {
        // Searching on from the previous key checks the order, and a missing key gives -1, which
        // fails the same check. The quotes are part of the search, so "duration" does not match
        // "durationBeats", nor "peakEnergy" match "peakEnergyPoint".
        const qsizetype next = s.indexOf(QStringLiteral("\"%1\"").arg(QLatin1String(k)), at);
        ASSERT_GT(next, at) << k;
        at = next;
    }
    const char* dropKeys[] = {"duration", "durationBeats", "endTime", "intensity", "peakEnergy", "startTime"};
    // Starts again at the first drop list, as the record keys above have moved the position past
    // it.
    at = s.indexOf(QStringLiteral("\"dropPoints\""));
    for (const char* k : dropKeys) {
        const qsizetype next = s.indexOf(QStringLiteral("\"%1\"").arg(QLatin1String(k)), at);
        ASSERT_GT(next, at) << k;
        at = next;
    }
    EXPECT_TRUE(s.contains(QStringLiteral("\"lastAnalyzed\": \"2026-03-04T05:06:07Z\"")));
    EXPECT_TRUE(s.contains(QStringLiteral("\"peakEnergy\": 0.7,")));   // the float as written, not 0.699999988
    // Four spaces of indentation put a track's key one level below the root.
    EXPECT_TRUE(s.contains(QStringLiteral("\n    \"")));

    const auto read = cuepoints::readCacheFile(text);
    EXPECT_FALSE(read.damaged);
    EXPECT_TRUE(read.skipped.isEmpty());
    ASSERT_EQ(read.entries.size(), 2);
    EXPECT_EQ(read.entries[key(1)], sample(9));
    EXPECT_EQ(read.entries[key(2)], sample(12.25, 0));
}

TEST(CuePointsJson, EachBadRecordIsSkippedAloneAndTheRestKept) {
    // Needs the two drops that sample gives by default, because one spoiler below edits drops[0]
    // and another drops[1].
    const QJsonObject good = cuepoints::toJson(sample(9));
    struct Case {
        const char* what;
        std::function<void(QJsonObject&)> spoil;
    };
    const Case cases[] = {
        {"missing lastAnalyzed", [](QJsonObject& o) { o.remove("lastAnalyzed"); }},
        {"unknown intensity", [](QJsonObject& o) {
             // toArray and toObject return copies, so an edited drop has to be put back into the
             // array and the array back into the record. Otherwise the record would stay good and
             // the case would test nothing.
             QJsonArray drops = o["dropPoints"].toArray();
             QJsonObject d = drops[0].toObject();
             d["intensity"] = "huge";
             drops[0] = d;
             o["dropPoints"] = drops;
         }},
        {"entry as a string", [](QJsonObject& o) { o["entryPoint"] = "9"; }},
        {"buildup that is not a number", [](QJsonObject& o) { o["buildupPoints"] = QJsonArray{1.0, "x"}; }},
        {"drop missing its end", [](QJsonObject& o) {
             QJsonArray drops = o["dropPoints"].toArray();
             QJsonObject d = drops[1].toObject();
             d.remove("endTime");
             drops[1] = d;
             o["dropPoints"] = drops;
         }},
        {"date that is not a date", [](QJsonObject& o) { o["lastAnalyzed"] = "yesterday"; }},
        {"record that is an array", [](QJsonObject& o) { o = QJsonObject{{"x", 1}}; }},
    };
    for (const Case& c : cases) {
        QJsonObject bad = good;
        c.spoil(bad);
        // The bad record stands between two good ones, so reading must go on after it as well as
        // keep what came before.
        QJsonObject root{{key(1), good}, {key(2), bad}, {key(3), good}};
        QJsonObject withUnknownKey = good;
        withUnknownKey["futureField"] = 3;   // unknown keys are ignored
        root[key(4)] = withUnknownKey;
        const auto read = cuepoints::readCacheFile(QJsonDocument(root).toJson());
        EXPECT_FALSE(read.damaged) << c.what;
        // The records of keys 1, 3 and 4 remain, the last of them with a field the reader does not
        // know.
        EXPECT_EQ(read.entries.size(), 3) << c.what;
        EXPECT_FALSE(read.entries.contains(key(2))) << c.what;
        ASSERT_EQ(read.skipped.size(), 1) << c.what;
        // The reason begins with the record's key, which is how a reader of the log can tell which
        // track was lost.
        EXPECT_TRUE(read.skipped[0].startsWith(key(2))) << c.what;
    }
}

TEST(CuePointsJson, DamagedFilesGiveBackEveryCompleteRecord) {
    QHash<QString, OptimalCuePoints> cache;
    // Entry points 2, 4, 6, 8 and 10 make each record different, so one salvaged under the wrong
    // key would show.
    for (int i = 1; i <= 5; ++i) cache.insert(key(i), sample(i * 2.0));
    const QByteArray whole = fileOf(cache);
    // These positions point at the first character of the key, just behind its opening quote. The
    // key's text occurs once in the file, so the first match is the record itself.
    const qsizetype thirdRecord = whole.indexOf(key(3).toUtf8());
    const qsizetype fourthRecord = whole.indexOf(key(4).toUtf8());
    ASSERT_GT(thirdRecord, 0);
    QByteArray brokenMiddle = whole;
    // Replaces the 14 characters of the name, colon and space by the same text with a comma added,
    // so the third record reads "entryPoint": ,6 and is no longer valid JSON. The braces stay
    // balanced, which lets the salvage find where the next record begins.
    brokenMiddle.replace(brokenMiddle.indexOf("\"entryPoint\"", thirdRecord), 14, "\"entryPoint\": ,");
    struct Case {
        const char* what;
        QByteArray content;
        int kept;
    };
    // Stepping back 7 from the fourth key drops its quote, four spaces, the line break and the
    // comma, so that text ends right at the third record's closing brace and the third still
    // counts as complete. The broken middle keeps records 1, 2, 4 and 5. The garbage is given its
    // length of 9 because it starts with a zero byte, at which a plain C string would end. Valid
    // JSON that is not an object is damage too.
    const Case cases[] = {
        {"cut inside the fourth record", whole.left(fourthRecord + 120), 3},
        {"cut right after the third record's value", whole.left(fourthRecord - 7), 3},
        {"cut inside a string", whole.left(whole.indexOf("extended", fourthRecord) + 3), 3},
        {"a syntax error inside the third record", brokenMiddle, 4},
        {"not JSON at all", QByteArray("\x00\x01garbage", 9), 0},
        {"empty", QByteArray(), 0},
        {"a JSON array", QByteArray("[1,2]"), 0},
    };
    for (const Case& c : cases) {
        const auto read = cuepoints::readCacheFile(c.content);
        EXPECT_TRUE(read.damaged) << c.what;
        EXPECT_FALSE(read.error.isEmpty()) << c.what;
        EXPECT_EQ(read.entries.size(), c.kept) << c.what;
        // What is salvaged must be equal to the original in full: a record with its last fields
        // missing may not be passed off as complete.
        for (auto it = read.entries.begin(); it != read.entries.end(); ++it) EXPECT_EQ(*it, cache[it.key()]) << c.what;
    }
}

// What the general JSON reader makes of a file: its records decoded one by one.
cuepoints::CacheRead readByJsonDocument(const QByteArray& text) {
    cuepoints::CacheRead out;
    QJsonParseError e{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &e);
    // Valid JSON whose root is not an object counts as damage here as well, in line with
    // readCacheFile.
    out.damaged = e.error != QJsonParseError::NoError || !doc.isObject();
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        // The root holds one value per key, so a track given twice is counted once, as an entry or
        // as a skip. The one-pass reader meets both occurrences and has to arrive at the same
        // figures.
        const auto cues = it.value().isObject() ? cuepoints::fromJson(it.value().toObject()) : std::nullopt;
        if (cues) out.entries.insert(it.key(), *cues);
        else ++out.skippedCount;
    }
    return out;
}

TEST(CuePointsJson, AnyWellFormedFileReadsAsTheGeneralJsonReaderReadsIt) {
    QHash<QString, OptimalCuePoints> cache;
    // Gives records with negative, zero and positive entries and with 0 to 3 drops: i = 1 has
    // entry -1.5 and one drop, i = 2 entry 0 and two drops, i = 4 entry 3 and none.
    for (int i = 1; i <= 6; ++i) cache.insert(key(i), sample(i * 1.5 - 3, i % 4));
    cache[key(2)].buildupPoints.clear();
    cache[key(3)].entryPoint = 1e-7;
    cache[key(4)].exitPoint = 123456789.125;
    QJsonObject root;
    for (auto it = cache.begin(); it != cache.end(); ++it) root.insert(it.key(), cuepoints::toJson(*it));
    // Compact text has no white space around the colon, which is what the search strings of the
    // cases below are written for.
    const QByteArray record = QJsonDocument(cuepoints::toJson(sample(9))).toJson(QJsonDocument::Compact);
    // The sample's record with `from` in its text replaced by `to`.
    auto recordWith = [&](const char* from, const char* to) -> QByteArray {
        // A copy, since replace changes the array in place and the record is used again by later
        // cases. Every occurrence is replaced, so a change to "peakEnergy":0.7 affects both drops.
        QByteArray r = record;
        // If the text to replace were not there, the case would quietly test the unchanged record.
        EXPECT_TRUE(r.contains(from)) << from;
        return r.replace(from, to);
    };
    // Wraps the altered record as the single track of a file.
    auto with = [&](const char* from, const char* to) -> QByteArray { return "{\"" + key(1).toUtf8() + "\": " + recordWith(from, to) + "}"; };
    struct Case {
        const char* what;
        QByteArray text;
    };
    // No expected results are written down: they come from the general reader. For odd input such
    // as 24:00 or February 30 it does not matter here whether the record is kept or skipped, as
    // long as both readers decide alike.
    const Case cases[] = {
        {"as the program writes it", cuepoints::encodeCache(cache)},
        {"compact", QJsonDocument(root).toJson(QJsonDocument::Compact)},
        {"an empty object", "{ }"},
        {"other white space", "\r\n\t{\r\n\"" + key(1).toUtf8() + "\"\t:\r" + record + "\n}\n\n"},
        {"numbers in other forms", with("\"entryPoint\":9", "\"entryPoint\":9E+0")},
        {"negative zero", with("\"entryPoint\":9", "\"entryPoint\":-0")},
        {"an integer beyond 64 bits", with("\"exitPoint\":200", "\"exitPoint\":123456789012345678901234")},
        {"a fraction with an exponent", with("\"breakdownPoint\":100", "\"breakdownPoint\":0.1e-3")},
        {"a date with an offset", with("2026-03-04T05:06:07Z", "2026-03-04T07:06:07+02:00")},
        {"a date with milliseconds", with("2026-03-04T05:06:07Z", "2026-03-04T05:06:07.250Z")},
        {"midnight written as 24:00", with("2026-03-04T05:06:07Z", "2026-03-04T24:00:00Z")},
        {"a day that does not exist", with("2026-03-04T05:06:07Z", "2026-02-30T05:06:07Z")},
        {"an unknown key holding an object", with("\"exitPoint\":200", "\"exitPoint\":200,\"later\":{\"a\":[1,{\"b\":null}],\"c\":\"}\"}")},
        {"a record key given twice", with("\"exitPoint\":200", "\"exitPoint\":200,\"exitPoint\":300")},
        {"an intensity that is not one of the three", with("\"short\"", "\"tiny\"")},
        {"a peak too large for a float", with("\"peakEnergy\":0.7", "\"peakEnergy\":1e300")},
        {"an escape in a key", "{\"\\u0041BC\": " + record + "}"},
        {"a key beyond ASCII", "{\"Č-1\": " + record + ", \"A\": " + record + "}"},
        {"a track given twice", "{\"A\": " + record + ", \"A\": " + recordWith("\"entryPoint\":9", "\"entryPoint\":7") + "}"},
        {"a track given twice, first not a record", "{\"A\": 1, \"A\": " + record + "}"},
        {"a track given twice, then not a record", "{\"A\": " + record + ", \"A\": 2}"},
        {"a track given twice, neither a record", "{\"A\": 1, \"B\": " + record + ", \"A\": true}"},
        {"records that are not objects", "{\"A\": [1, 2], \"B\": 3, \"C\": \"x\", \"D\": null, \"E\": " + record + ", \"F\": \"\\u00e9\\n\", \"G\": -1.5e-3, \"H\": false}"},
    };
    for (const Case& c : cases) {
        const auto expected = readByJsonDocument(c.text);
        // A case that the general reader finds malformed does not belong here, since damaged files
        // are salvaged and then hold more than that reader returns.
        ASSERT_FALSE(expected.damaged) << c.what;
        const auto read = cuepoints::readCacheFile(c.text);
        EXPECT_FALSE(read.damaged) << c.what;
        EXPECT_EQ(read.entries, expected.entries) << c.what;
        EXPECT_EQ(read.skippedCount, expected.skippedCount) << c.what;
        // The count is exact, while the list of reasons stops at kSkippedListed.
        EXPECT_EQ(read.skipped.size(), std::min(read.skippedCount, int(cuepoints::CacheRead::kSkippedListed))) << c.what;
    }
}

// The address sanitizer's red zones and quarantine make memory figures its own.
#if defined(RYVO_ASAN_RUNTIME)
constexpr bool kSanitized = true;
#else
// A sanitized build leaves out just the memory bounds; counts and contents are still checked
// there.
constexpr bool kSanitized = false;
#endif

// Resident memory, and the peak of it since the last reset (this process's).
int64_t statusBytes(const char* field) {
    // A line of this Linux file reads like "VmRSS:    2048 kB". The text after the field name goes
    // to stoll, which skips the blanks and stops at the unit, and the kilobytes are turned into
    // bytes: 2048 gives 2097152. The result is -1 if the field is not found.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size())) * 1024;
    return -1;
}

// Whatever a file holds, reading it takes memory in proportion to it: an escape in a key, a key
// given twice or damage do not send the whole file through the general JSON reader (which holds
// some fifty times the text), and a record of another layout far beyond any the program writes
// is skipped without being decoded.
TEST(CuePointsJson, OddFilesReadInMemoryInProportionToTheFile) {
    QHash<QString, OptimalCuePoints> cache;
    for (int i = 0; i < 20000; ++i) cache.insert(key(i), sample(i * 0.01));
    const QByteArray plain = fileOf(cache);
    // More than 10 MiB, so that the file's size stands out clearly from the process's other memory
    // use.
    ASSERT_GT(plain.size(), 10 << 20);
    QByteArray escaped = plain;
    // Alters the first key in the file, key(0). The escape stands for the same character, so the
    // key means the same and the number of records stays 20000.
    escaped.replace(escaped.indexOf('"') + 1, 1, "\\u0030");   // "0" written as an escape
    QByteArray twice = plain;
    // Goes in before the root's closing brace, so key(7) appears a second time at the very end.
    // The later one wins: its entry must be 3 and no longer 0.07, with the count unchanged.
    twice.insert(twice.lastIndexOf('}'), ",\"" + key(7).toUtf8() + "\": " + QJsonDocument(cuepoints::toJson(sample(3))).toJson());
    QByteArray huge = plain;
    // 1 << 20 repeats of three characters make 3 MiB inside one record. It also lacks required
    // fields, so it could not be kept anyway; what matters is that it is skipped without its
    // content being built up.
    const QByteArray bigRecord = "{\"entryPoint\": 1, \"history\": [" + QByteArray("[],").repeated(1 << 20) + "[]]}";
    // key(20000) is one past the last key in use, so the skip takes nothing away from the 20000
    // good records.
    huge.insert(huge.lastIndexOf('}'), ",\"" + key(20000).toUtf8() + "\": " + bigRecord);
    struct Case {
        const char* what;
        QByteArray text;
        qsizetype records;
        bool damaged;
        double seventhEntry;   // the record of key(7): its last value
    };
    // Cutting 40 bytes off the end reaches into the last record, key(19999), so that one is lost
    // and 19999 remain.
    const Case cases[] = {
        {"an escape in a key", escaped, 20000, false, 0.07},
        {"a track given twice", twice, 20000, false, 3},
        {"a record of 3 MB in another layout", huge, 20000, false, 0.07},
        {"cut short", plain.chopped(40), 19999, true, 0.07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Hands freed memory back to the system first. Otherwise the read could reuse what an
        // earlier case left behind, and its use would look smaller than it is.
        malloc_trim(0);
        const int64_t before = statusBytes("VmRSS:");
        // Writing 5 to clear_refs resets the kernel's peak figure for this process. The temporary
        // stream is closed at the end of the statement, so the reset has happened before the read
        // starts.
        std::ofstream("/proc/self/clear_refs") << "5";   // the peak starts again from here
        const auto read = cuepoints::readCacheFile(c.text);
        // The case's text was in memory before the baseline was taken, so the difference is what
        // the read itself added.
        const int64_t peak = statusBytes("VmHWM:") - before;
        EXPECT_EQ(read.entries.size(), c.records);
        EXPECT_EQ(read.damaged, c.damaged);
        EXPECT_EQ(read.entries.value(key(7)), sample(c.seventhEntry));
        // One pass holds about half the file (its records; the salvage of a damaged file as much
        // again); the general reader held three and a half times it for these records.
        if (!kSanitized)
            EXPECT_LT(peak, 2 * c.text.size()) << "the read held " << peak / 1e6 << " MB for a file of " << c.text.size() / 1e6 << " MB";
    }
    // value(0) gives an empty string if the list is empty, so a missing reason fails the check
    // below instead of reading out of range.
    const QString reason = cuepoints::readCacheFile(huge).skipped.value(0);
    EXPECT_TRUE(reason.startsWith(key(20000) + ": a record of")) << reason.toStdString();
}

// What the read skips leaves nothing behind: a file of a million empty records (one of them given
// again at the end as a record, so its skip is taken back) and one whose record holds a list of
// millions of points read in a small part of the file's size, and the counts stay exact.
TEST(CuePointsJson, SkippedRecordsAreNotHeldWhileTheFileIsRead) {
    const QByteArray record = QJsonDocument(cuepoints::toJson(sample(9))).toJson(QJsonDocument::Compact);
    QByteArray empties = "{";
    constexpr int kEmpty = 1000000;
    // Keys in base 36 are at most four characters long here (999999 is "lflr"), which keeps the
    // text near 10 bytes a record. Anything held per skipped record then weighs heavily against
    // the file's size.
    for (int i = 0; i < kEmpty; ++i) empties += (i ? ",\"" : "\"") + QByteArray::number(i, 36) + "\":{}";
    // "0" is also the key of the first empty record. The late record replaces it, which leaves one
    // entry and 999999 skips.
    empties += ",\"0\":" + record + "}";
    QByteArray longList = "{\"" + key(1).toUtf8() + "\":" + record + ",\"" + key(2).toUtf8() + "\":";
    // 8 << 20 repeats and the closing 0 make 8388609 points in about 16 MB of text.
    QByteArray points = "[" + QByteArray("0,").repeated(8 << 20) + "0]";
    // Edits a copy of the record, whose list of buildup points reads [20.5,60] in compact form.
    longList += QByteArray(record).replace("[20.5,60]", points) + "}";
    // Confirms that the replacement took place; without it the second record would be an ordinary
    // one and would be kept.
    ASSERT_TRUE(longList.contains(points));
    struct Case {
        const char* what;
        const QByteArray& text;
        qsizetype kept;
        int skipped;
    };
    const Case cases[] = {
        {"a million empty records", empties, 1, kEmpty - 1},
        {"a list of 8 million points", longList, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        malloc_trim(0);
        const int64_t before = statusBytes("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";
        const auto read = cuepoints::readCacheFile(c.text);
        const int64_t peak = statusBytes("VmHWM:") - before;
        EXPECT_FALSE(read.damaged);
        EXPECT_EQ(read.entries.size(), c.kept);
        EXPECT_EQ(read.skippedCount, c.skipped);
        EXPECT_EQ(read.skipped.size(), std::min(c.skipped, int(cuepoints::CacheRead::kSkippedListed)));
        // The skipped keys held one by one took some 8 times the first file; the list's points,
        // held while read and then kept, 9 times the second.
        if (!kSanitized)
            EXPECT_LT(peak, c.text.size() / 2) << "the read held " << peak / 1e6 << " MB for a file of " << c.text.size() / 1e6 << " MB";
    }
    EXPECT_FALSE(cuepoints::readCacheFile(empties).skipped.join("|").contains("0: ")) << "the skip taken back is not listed";
    EXPECT_TRUE(cuepoints::readCacheFile(longList).skipped.value(0).startsWith(key(2) + ": a record of"));
}

// A file read from disk as it is decoded (a few megabytes of it at a time) reads as the same bytes
// read whole do, across the chunks' seams: records, skips and their list, damage and its salvage,
// keys given again; a damaged file is copied where asked, byte for byte. And the pass holds a
// small part of the file.
TEST(CuePointsCacheFile, AFileReadAsItIsDecodedReadsAsTheWholeBytesDo) {
    test::TempHome home;
    QHash<QString, OptimalCuePoints> cache;
    for (int i = 0; i < 3000; ++i) cache.insert(key(i), sample(i * 0.01, i % 4));
    const QByteArray records = fileOf(cache);   // about 9 MB: members cross the chunks' seams
    QByteArray empties = "{";
    for (int i = 0; i < 1500000; ++i) empties += (i ? ",\"" : "\"") + QByteArray::number(i, 36) + "\": {}";
    // Built before empties gets its closing brace. Key "0" turns from a skip into a record, while
    // "1" is given again but is still no record and must not be counted twice: one entry and
    // 1499999 skips.
    QByteArray again = empties + ",\"0\": " + QJsonDocument(cuepoints::toJson(sample(5))).toJson() + ",\"1\": 7}";
    empties += "}";
    QByteArray escaped = records;
    escaped.replace(escaped.indexOf('"') + 1, 1, "\\u0030");
    struct Case {
        const char* what;
        QByteArray text;
    };
    // Damage comes in two kinds: text that simply ends, and a stray character 6 MiB into the file
    // with good records on both sides. The escaped key and the empty file cover the very start of
    // the input.
    const Case cases[] = {
        {"records as written", records},
        {"an escape in the first key", escaped},
        {"many empty records", empties},
        {"keys given again at the end", again},
        {"records cut short", records.chopped(3000)},
        {"empty records cut short", empties.chopped(7)},
        {"a syntax error past the first chunk", QByteArray(records).insert(6 << 20, "#")},
        {"empty", QByteArray()},
    };
    const QString path = home.file("cue_points_cache.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile f(path);
        // The same path is used for all cases, so a shorter text must not leave the tail of a
        // longer one behind it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(c.text), c.text.size());
        // Closing flushes what the file object still buffers; the reader opens the path on its
        // own.
        f.close();
        // The reference read is done before the baseline is taken, so the memory it keeps is not
        // charged to the read from disk.
        const auto whole = cuepoints::readCacheFile(c.text);
        const QString copy = home.file("copy");
        // A copy left by the previous case could otherwise pass for one made now.
        QFile::remove(copy);
        malloc_trim(0);
        const int64_t before = statusBytes("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";
        const auto file = cuepoints::readCacheFileAt(path, datafile::kCacheMaxBytes, {}, copy);
        // The bound on this figure is checked for texts over 8 MiB of which nothing is kept, that
        // is, the empty records whole and cut short. Where records are kept, their own memory
        // would blur the comparison.
        const int64_t peak = statusBytes("VmHWM:") - before;
        // The status says that the file could be read, and is ok for damaged and empty content
        // too. Damage is reported separately in read.damaged.
        ASSERT_EQ(file.status, datafile::Status::ok);
        EXPECT_EQ(file.read.entries, whole.entries);
        EXPECT_EQ(file.read.skippedCount, whole.skippedCount);
        EXPECT_EQ(file.read.skipped, whole.skipped);
        EXPECT_EQ(file.read.damaged, whole.damaged);
        EXPECT_EQ(file.read.error, whole.error);
        // The copy is made when something in the file would be lost, by damage or by a skipped
        // record. A file that reads completely leaves none.
        EXPECT_EQ(file.copied, whole.damaged || whole.skippedCount > 0);
        if (file.copied) {
            QFile copied(copy);
            ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
            EXPECT_EQ(copied.readAll(), c.text);
        }
        // Whole, the bytes alone would be the file's size; what is kept comes on top of either.
        if (!kSanitized && whole.entries.isEmpty() && c.text.size() > (8 << 20))
            EXPECT_LT(peak, c.text.size() / 2) << "the read held " << peak / 1e6 << " MB for a file of " << c.text.size() / 1e6 << " MB";
    }
}

// A read called off stops at its next look and gives back nothing, whole or damaged; it looks
// every thousand records or so, not once per file.
TEST(CuePointsJson, AReadCalledOffStopsAtItsNextLook) {
    QHash<QString, OptimalCuePoints> cache;
    for (int i = 0; i < 20000; ++i) cache.insert(key(i), sample(i * 0.01));
    const QByteArray whole = fileOf(cache);
    // The second text is cut short, so the salvage has to heed the call as well.
    for (const QByteArray& text : {whole, whole.chopped(40)}) {
        int asked = 0;
        // Answers yes at the third question. The counter must still be 3 afterwards, which shows
        // that the reader did not ask again and go on.
        const auto read = cuepoints::readCacheFile(text, [&] { return ++asked == 3; });
        EXPECT_TRUE(read.cancelled);
        EXPECT_EQ(asked, 3) << "it stopped when told";
        // Records had been read before the third look, but a part of a file must not be mistaken
        // for its whole content, so they are dropped.
        EXPECT_TRUE(read.entries.isEmpty());
        EXPECT_EQ(read.skippedCount, 0);
        int looks = 0;
        // This callback just counts: looks goes up from 1, so the comparison is not true and the
        // read runs to its end.
        const auto full = cuepoints::readCacheFile(text, [&] { return ++looks < 0; });
        EXPECT_FALSE(full.cancelled);
        // At least 10 looks over 20000 records means no more than about 2000 records between two
        // of them on average, which bounds how long a cancel has to wait.
        EXPECT_GE(looks, 10) << "20,000 records, looked at now and then";
    }
}

// A loader called off (its owner goes) is never heard from again: no outcome, no waiting on it.
TEST(CuePointsCacheFile, ALoaderCalledOffNeverDelivers) {
    test::TempHome home;
    const QString path = home.file("cue_points_cache.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(fileOf({{key(1), sample(1)}}));
    f.close();
    // Holds the reader in the middle of its work until the test lets go, so that the cancel below
    // meets a read under way without depending on timing.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // Atomic because the reader runs on another thread while this one watches the count.
    std::atomic<int> reads{0};
    // Puts this function in place of the loader's reader. After the wait it reads the real file,
    // so there is a proper outcome that could be delivered if the cancel did not hold.
    cuepoints::CacheLoader::ReaderScope scope([&](const QString& p, qint64 maxBytes) {
        ++reads;
        opened.wait();
        return datafile::read(p, maxBytes);
    });
    int delivered = 0;
    {
        cuepoints::CacheLoader loader;
        QObject context;
        loader.start(path, datafile::kCacheMaxBytes, "stamp", [&](cuepoints::CacheLoader::Outcome) { ++delivered; }, &context);
        // Waits until the reader has been entered. Cancelling earlier might catch a load that had
        // not started, which is a different case.
        ASSERT_TRUE(test::pumpUntil([&] { return reads.load() == 1; }));
        EXPECT_TRUE(loader.isLoading());
        EXPECT_FALSE(loader.finishBy(QDeadlineTimer(0))) << "the read is held: past its deadline the wait gives up";
        // After this the loader reports that it is idle although the reader is still blocked:
        // cancelling does not wait for the read.
        loader.cancel();
        EXPECT_FALSE(loader.isLoading());
        // Must come after the cancel, so that the read finishes as a cancelled one, and before the
        // wait without a deadline, so that a held reader cannot keep that from returning.
        gate.set_value();
        EXPECT_TRUE(loader.finishBy(QDeadlineTimer(QDeadlineTimer::Forever)));
        QCoreApplication::processEvents();   // anything it had posted would run here
    }
    // Checked after the loader and its context are gone, so a delivery made during their
    // destruction would be counted too.
    EXPECT_EQ(delivered, 0);
}

TEST(CuePointsJson, TheFileIsTheWholeObjectAsTheJsonWriterPrintsIt) {
    QHash<QString, OptimalCuePoints> several;
    // 7919 and 1000 have no common factor, so the 40 keys are all different and come in mixed
    // order: 0, 919, 838, 757 and so on. The writer has to sort them itself.
    for (int i = 0; i < 40; ++i) several.insert(key(i * 7919 % 1000), sample(i * 0.37 - 2, i % 5));
    ASSERT_TRUE(several.contains(key(919)));
    // One record with both lists empty and a tiny negative number, for the printed form of empty
    // arrays and of exponents.
    several[key(919)].buildupPoints.clear();
    several[key(919)].dropPoints.clear();
    several[key(919)].exitPoint = -1.5e-9;
    // Keys that need escaping (quote, backslash, tab), one beyond ASCII, and "Z" with "a" to fix
    // the sort order, where capitals come first.
    QHash<QString, OptimalCuePoints> oddKeys{{"é", sample(1)}, {"q\"uote\\", sample(2)}, {"tab\t", sample(3)}, {"Z", sample(4)}, {"a", sample(5)}};
    const QHash<QString, OptimalCuePoints> caches[] = {{}, {{key(1), sample(3, 0)}}, several, oddKeys};
    for (const auto& cache : caches) {
        QJsonObject root;
        for (auto it = cache.begin(); it != cache.end(); ++it) root.insert(it.key(), cuepoints::toJson(*it));
        const QByteArray text = cuepoints::encodeCache(cache);
        // Compared byte for byte, so indentation, key order, number format and the final line
        // break all have to agree with Qt's writer, also for the empty cache.
        EXPECT_EQ(text, QJsonDocument(root).toJson(QJsonDocument::Indented)) << text.left(400).toStdString();
        EXPECT_EQ(cuepoints::readCacheFile(text).entries, cache);
    }
}

TEST(CuePointsJson, ManySkippedRecordsAreCountedAndAFewListed) {
    QByteArray whole = "{";
    // An entry point alone is not a complete record, so each of the thousand is skipped.
    for (int i = 0; i < 1000; ++i) whole += (i ? ",\"" : "\"") + key(i).toUtf8() + "\": {\"entryPoint\": 1}";
    whole += "}";
    // The last 30 bytes are the two closing braces, the last record's content and the final 9
    // characters of its key. The text thus ends inside the key of record 999, and 999 whole
    // records are left, hence the lower limit below.
    const QByteArray cut = whole.chopped(30);   // damaged: read through the salvage
    for (const QByteArray& text : {whole, cut}) {
        const auto read = cuepoints::readCacheFile(text);
        EXPECT_TRUE(read.entries.isEmpty());
        EXPECT_GE(read.skippedCount, 999);
        EXPECT_EQ(read.skipped.size(), cuepoints::CacheRead::kSkippedListed);
    }
}

TEST(CuePointsJson, RecordsWithNonFiniteNumbersAreLeftOutOfTheFile) {
    // JSON has no way to write these values, and Qt's writer turns them into null, which would not
    // read back as a number.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    QHash<QString, OptimalCuePoints> cache{{key(1), sample(9)}, {key(2), sample(1)}, {key(3), sample(2)}, {key(4), sample(3)}};
    cache[key(2)].entryPoint = nan;
    // A number inside the second drop, and below one at the end of the buildup list: the check has
    // to cover the nested values and not just the record's own fields.
    cache[key(3)].dropPoints[1].durationBeats = inf;
    cache[key(4)].buildupPoints.append(-inf);
    QStringList leftOut;
    const QByteArray text = cuepoints::encodeCache(cache, &leftOut);
    // The records come from a hash, whose order is not fixed, so the list is sorted before it is
    // compared.
    leftOut.sort();
    EXPECT_EQ(leftOut, (QStringList{key(2), key(3), key(4)}));
    // The keys are digits and dashes and no field name contains these words, so a match could only
    // come from a number.
    EXPECT_FALSE(text.contains("nan") || text.contains("inf") || text.contains("null"));
    const auto read = cuepoints::readCacheFile(text);
    EXPECT_FALSE(read.damaged);
    EXPECT_EQ(read.entries.keys(), QStringList{key(1)});
}

TEST(CuePointsCacheFile, AWriterKilledHalfwayLeavesThePreviousFileWhole) {
    test::TempHome home;
    const QString path = home.file("cue_points_cache.json");
    QHash<QString, OptimalCuePoints> before{{key(1), sample(9)}};
    // Puts a good file in place first; the interrupted save below must leave exactly this one
    // behind.
    ASSERT_TRUE(cuepoints::writeFileAtomically(path, fileOf(before)));
    QHash<QString, OptimalCuePoints> big;
    for (int i = 0; i < 2000; ++i) big.insert(key(i), sample(i));   // several chunks long
    const QByteArray next = fileOf(big);
    // Makes sure that the text is well over one chunk, so that a kill after the first chunk really
    // falls in the middle of the write.
    ASSERT_GT(next.size(), 3 * 64 * 1024);

    // The save runs in a child process, because SIGKILL cannot be caught and would end the test
    // program itself.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The save dies after its first chunk reached the disk.
        cuepoints::writeFileAtomically(path, next, nullptr, [] { ::raise(SIGKILL); });
        // Reached only if the hook was not called. The child then ends normally and the
        // WIFSIGNALED check below fails. _exit skips the destructors and exit handlers, which
        // belong to the parent's copy of the objects.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto read = cuepoints::readCacheFile(f.readAll());
    EXPECT_FALSE(read.damaged);
    // The whole previous content, not just a readable file: neither a part of the new text nor an
    // empty file may stand at the path.
    EXPECT_EQ(read.entries, before);

    // A save that runs to the end replaces the file whole.
    ASSERT_TRUE(cuepoints::writeFileAtomically(path, next));
    f.seek(0);
    // Opens the path afresh, because a handle stays with the file it was opened on and would not
    // show a file put in its place.
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(cuepoints::readCacheFile(again.readAll()).entries.size(), 2000);
}

TEST(CuePointsCacheFile, BackgroundSavesEndWithTheLastContent) {
    test::TempHome home;
    const QString path = home.file("cue_points_cache.json");
    cuepoints::CacheWriter writer;
    // Atomic because the reports may come from the writer's own thread.
    std::atomic<int> reports{0};
    QHash<QString, OptimalCuePoints> cache;
    for (int i = 1; i <= 20; ++i) {
        cache.insert(key(i), sample(i));
        // The cache grows by one track for each save, so the file's size tells how far the saves
        // got: 20 tracks at the end, whichever of the earlier states were written.
        writer.save(path, cache, [&](const cuepoints::CacheWriter::Result& r) {
            EXPECT_TRUE(r.ok) << r.error.toStdString();
            ++reports;
        });
    }
    writer.waitForIdle();
    // Not 20: a waiting save may be overtaken by a newer one, and the test leaves open how many
    // are written. What it does fix is the final content, below.
    EXPECT_GE(reports.load(), 1);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(cuepoints::readCacheFile(f.readAll()).entries, cache);
}

TEST(CuePointsCacheFile, ASaveOverTheCapIsRefusedAndTheFileKeepsWhatItHeld) {
    test::TempHome home;
    const QString path = home.file("cue_points_cache.json");
    const QHash<QString, OptimalCuePoints> small{{key(1), sample(9)}};
    QHash<QString, OptimalCuePoints> big = small;
    for (int i = 2; i < 12; ++i) big.insert(key(i), sample(i));
    // Room for the one record and 100 bytes more, which is less than a second record takes. The
    // cap is thus passed by content and not by some fixed figure that a change of layout could
    // make wrong.
    const qint64 cap = fileOf(small).size() + 100;
    // Without this the second save might fit and the test would prove nothing.
    ASSERT_GT(fileOf(big).size(), cap);
    cuepoints::CacheWriter writer(cap);
    std::vector<cuepoints::CacheWriter::Result> results;
    // Guards results, as report may be called on the writer's thread.
    std::mutex m;
    auto report = [&](const cuepoints::CacheWriter::Result& r) {
        std::lock_guard lock(m);
        results.push_back(r);
    };
    writer.save(path, small, report);
    // Waiting between the saves makes sure that the small one is written and reported by itself;
    // queued together, it might be overtaken by the big one and leave no file to protect.
    writer.waitForIdle();
    writer.save(path, big, report);
    writer.waitForIdle();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok);
    EXPECT_FALSE(results[1].ok);
    // The message has to name the limit, so that the log tells why the cache was not saved.
    EXPECT_TRUE(results[1].error.contains(QString::number(cap))) << results[1].error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The refusal must come before the existing file is touched: the last good save stays
    // readable.
    EXPECT_EQ(cuepoints::readCacheFile(f.readAll()).entries, small);
}

} // namespace
} // namespace ryvo
