// The genre classifier: model file handling, the "Electronic" fallback on every failure, the
// shipped model; and the analysis result record's keyed encoding.
#include "library/AnalysisResult.h"
#include "analysis/AudioAnalyzer.h"
#include "analysis/GenreModel.h"
#include "platform/Log.h"

#include <QFile>
#include <limits>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ryvo;

namespace {

// Fills the thirty keys f0 to f29 that signModel() lists as inputs, so a test can drop or spoil
// one of them and leave the rest valid. Only f0 carries weight in that model.
FeatureDictionary features(double f0) {
    FeatureDictionary f;
    for (int i = 0; i < 30; ++i) f.insert(QStringLiteral("f") + QString::number(i), 0.0);
    f[QStringLiteral("f0")] = f0;
    return f;
}

// Two labels decided by the sign of f0.
GenreModel signModel() {
    // Zero means, unit scales and zero biases leave f0 as it is, so the two scores are 2·f0 and
    // -2·f0. With f0 = 1 they are 2 and -2, and the softmax gives House 1 / (1 + e^-4) = 0.98201.
    GenreModel m;
    for (int i = 0; i < 30; ++i) m.inputs << QStringLiteral("f") + QString::number(i);
    m.labels = {QStringLiteral("House"), QStringLiteral("Ambient")};
    m.mean.assign(30, 0.0);
    m.scale.assign(30, 1.0);
    m.weights = {std::vector<double>(30, 0.0), std::vector<double>(30, 0.0)};
    m.weights[0][0] = 2.0;
    m.weights[1][0] = -2.0;
    m.bias = {0.0, 0.0};
    return m;
}

// The model path is static, shared by every analyzer in the process. Resetting it in the
// destructor keeps one test's temporary file out of the next test, also when a failed ASSERT
// leaves the test early.
struct ModelPath {
    explicit ModelPath(const QString& path) { AudioAnalyzer::setGenreModelPath(path); }
    ~ModelPath() { AudioAnalyzer::setGenreModelPath(QString()); }
};

// Opening with WriteOnly truncates, so a second call replaces the contents. The QFile closes on
// return, which puts the bytes on disk before a reader opens the path. A failed ASSERT_TRUE
// returns from this helper only; the calling test runs on.
void write(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

TEST(Genre, PredictsWithAValidModelAndLoadsItOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath("model.json");
    write(path, signModel().toJson());
    // Declared after the directory and so destroyed before it: the path is reset while the file
    // still exists.
    ModelPath use(path);
    AudioAnalyzer analyzer;

    LogCapture log;
    EXPECT_EQ(analyzer.predictGenre(features(1.0)), QLatin1String("House"));
    const QStringList expected = {
        QStringLiteral("     Loading genre model from: ") + path,
        QStringLiteral("     Creating feature provider with 30 features"),
        QStringLiteral("     Running genre prediction..."),
        QStringLiteral("     ✅ Genre detected: House (confidence: 0.9820137900379085)"),
    };
    // Compares the whole log, so an extra, missing or reordered line fails as well as a wrong
    // confidence.
    EXPECT_EQ(log.lines(), expected);

    // Kept after the first load: a later change of the file does not matter.
    write(path, "garbage");
    // Without this the loading line of the first prediction would still be in the capture and fail
    // the check below.
    log.clear();
    EXPECT_EQ(analyzer.predictGenre(features(-1.0)), QLatin1String("Ambient"));
    EXPECT_FALSE(log.contains(QStringLiteral("Loading genre model")));
}

TEST(Genre, EveryFailureGivesElectronic) {
    QTemporaryDir dir;
    write(dir.filePath("broken.json"), "{ not json");
    GenreModel mismatched = signModel();
    // Leaves one bias for two labels: the JSON still parses, but its array sizes disagree.
    mismatched.bias.pop_back();
    write(dir.filePath("mismatched.json"), mismatched.toJson());
    write(dir.filePath("good.json"), signModel().toJson());
    struct Case {
        QString path;
        FeatureDictionary input;
        QString line;
    };
    FeatureDictionary missing = features(1.0);
    missing.remove(QStringLiteral("f29"));
    // NaN compares false with everything, so picking the highest score could return a label
    // without any sign of trouble; the value has to end as an error instead.
    FeatureDictionary notFinite = features(std::numeric_limits<double>::quiet_NaN());
    const Case cases[] = {
        {dir.filePath("absent.json"), features(1.0), QStringLiteral("     ⚠️ Genre model not found in bundle")},
        {dir.filePath("broken.json"), features(1.0), QStringLiteral("     ❌ Genre model error: ")},
        {dir.filePath("mismatched.json"), features(1.0), QStringLiteral("     ❌ Genre model error: ")},
        {dir.filePath("good.json"), missing, QStringLiteral("     ❌ Genre model error: ")},
        {dir.filePath("good.json"), notFinite, QStringLiteral("     ❌ Genre model error: ")},
    };
    // One analyzer serves all the cases, so a failed load must not stop the next path from being
    // tried. The good.json cases come last because a model that has loaded is kept and could hide
    // the file failures.
    AudioAnalyzer analyzer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ModelPath use(c.path);
        LogCapture log;
        EXPECT_EQ(analyzer.predictGenre(c.input), QLatin1String("Electronic"));
        EXPECT_TRUE(log.contains(c.line)) << log.lines().join('\n').toStdString();
        // An absent file logs its one line and nothing else; the other failures add a line of
        // details.
        if (c.line.contains(QStringLiteral("not found"))) {
            EXPECT_EQ(log.lines().size(), 1);
        } else {
            EXPECT_TRUE(log.contains(QStringLiteral("     Error details: ")));
        }
    }
}

TEST(Genre, ShippedModelLoadsAndSpeaksTheTempoTablesLanguage) {
    // No ModelPath is alive here, so this reads the path that stands when no test has set its own.
    QFile resource(AudioAnalyzer::genreModelPath());
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    QString error;
    const auto model = GenreModel::fromJson(resource.readAll(), &error);
    ASSERT_TRUE(model) << error.toStdString();
    ASSERT_EQ(model->inputs.size(), 30);
    // Order matters as well as names: each column of the weights belongs to the input at the same
    // position.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(model->inputs[i], QStringLiteral("f") + QString::number(i));
    // Every label has its own row in the genre tempo table.
    for (const QString& label : model->labels) EXPECT_TRUE(AudioAnalyzer::genreBPMRange(label)) << label.toStdString();
    // It learned from generated examples: none of its labels is backed, so none moves a tempo or
    // a vocal threshold (its labels on real music are mostly wrong, at probabilities up to 0.99999).
    EXPECT_FALSE(model->evidence.recordings);
    for (const QString& label : model->labels) EXPECT_FALSE(model->backs(label)) << label.toStdString();
    // Shows that an unknown genre gets no range, so the lookup of each label above can really
    // fail.
    EXPECT_FALSE(AudioAnalyzer::genreBPMRange(QStringLiteral("no such genre")));
    AudioAnalyzer analyzer;
    LogCapture log;
    EXPECT_TRUE(model->labels.contains(analyzer.predictGenre(features(-60.0))));
    // The returned name alone could also be the fallback's, if the model has a label of that name;
    // this line is logged for a real prediction.
    EXPECT_TRUE(log.contains(QStringLiteral("     ✅ Genre detected: ")));
}

// A label acts on an analysis only when the model shows for it, on recordings held out of its
// fitting, enough files it gave that label and few of them of another genre.
TEST(Genre, OnlyHeldOutEvidenceOnRecordingsBacksALabel) {
    // The rows pin both limits. 18 of 20 (0.90) backs the label and 17 of 20 (0.85) does not; 19
    // of 19 is all right but one file short of the 20 that pass. The last row has plenty of files,
    // all right, and fails only for not being recordings.
    const struct {
        const char* what;
        bool recordings;
        int labelled, right;
        bool backed;
    } cases[] = {
        {"recordings, 20 of 20", true, 20, 20, true},
        {"recordings, 18 of 20", true, 20, 18, true},
        {"recordings, 17 of 20", true, 20, 17, false},
        {"recordings, too few held out", true, 19, 19, false},
        {"generated examples, all right", false, 400, 400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GenreModel m = signModel();
        m.evidence.recordings = c.recordings;
        m.evidence.heldOut.insert(QStringLiteral("House"), {c.labelled, c.right});
        QString error;
        // Goes through JSON so that the evidence has to survive saving and loading, not just sit
        // in the struct.
        const auto back = GenreModel::fromJson(m.toJson(), &error);
        ASSERT_TRUE(back) << error.toStdString();
        EXPECT_EQ(back->backs(QStringLiteral("House")), c.backed);
        EXPECT_FALSE(back->backs(QStringLiteral("Ambient")));   // no evidence for it
    }
    // A model without evidence backs nothing; counts that are not counts are refused.
    EXPECT_FALSE(signModel().backs(QStringLiteral("House")));
    GenreModel bad = signModel();
    // Four right out of three labelled is impossible, so the whole model is refused on loading,
    // not just this label's evidence.
    bad.evidence.heldOut.insert(QStringLiteral("House"), {3, 4});
    EXPECT_FALSE(GenreModel::fromJson(bad.toJson()));
}

TEST(AnalysisResultRecord, EncodesByFieldNameAndRequiresTheFirstEleven) {
    AnalysisResult r;
    r.filename = QStringLiteral("a.mp3");
    r.bpm = 127.9;
    r.smartBPM = 127.9;
    r.camelotKey = QStringLiteral("8A");
    r.keySignature = QStringLiteral("Am");
    r.energy = 0.3;
    r.genre = QStringLiteral("House");
    r.duration = 300;
    r.cueIn = 16;
    r.cueDrop = 75;
    r.cueOut = 268;
    // From here on the fields lie beyond the required eleven. The two grids agree: 0.5 s and 1.0 s
    // at 44100 Hz are frames 22050 and 44100.
    r.beatGrid = std::vector<double>{0.5, 1.0};
    r.beatGridSampleFrames = std::vector<int64_t>{22050, 44100};
    r.beatGridSampleRate = 44100;
    r.timeSignature = QStringLiteral("4/4");
    r.gridConfidence = 0.56;
    r.lufs = -9.0;
    r.hasVocals = false;
    const QJsonObject o = r.toJson();
    // Fields never set on the record are left out of the object.
    EXPECT_FALSE(o.contains(QStringLiteral("cueBreak")));
    EXPECT_FALSE(o.contains(QStringLiteral("vocalSegments")));
    EXPECT_TRUE(o.contains(QStringLiteral("beatGridSampleFrames")));
    // Passes through JSON text, not just the object, so values such as 127.9 must come back
    // exactly for the equality below.
    const auto back = AnalysisResult::fromJson(QJsonDocument::fromJson(QJsonDocument(o).toJson()).object());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
    for (const char* required : {"filename", "bpm", "cueOut"}) {
        // A fresh copy each time, so exactly one key is missing when the record is refused.
        QJsonObject without = o;
        without.remove(QLatin1String(required));
        EXPECT_FALSE(AnalysisResult::fromJson(without)) << required;
    }
}
