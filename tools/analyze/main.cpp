// ryvo-analyze FILE...: runs the import's analysis on each file and prints one JSON object per
// line: every AnalysisResult field an import stores, keyed by field name, plus "stageSeconds"
// (thread CPU seconds per stage of that analysis), "phraseBars" (the bar lines the mix lays its
// phrases on, from the stored fields as the engine reads them) and "peakRSSBytes". Analyser log lines go to standard error so
// standard output stays JSON. Exit status 1 when any file failed.
#include "OfflineAnalysis.h"

#include "analysis/structure/PhraseAlignmentEngine.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <sys/resource.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList files = app.arguments().mid(1);
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: ryvo-analyze FILE...\n");
        return 2;
    }
    // Keep standard output for the JSON: the analysers' log lines go to standard error.
    const int jsonFd = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    FILE* json = fdopen(jsonFd, "w");
    int status = 0;
    for (const QString& file : files) {
        QString error;
        const auto analysis = ryvo::tools::analyzeFile(file, &error);
        QJsonObject o;
        if (analysis) {
            o = analysis->result.toJson();
            o.insert(QStringLiteral("stageSeconds"), analysis->times.toJson());
            const ryvo::AnalysisResult& r = analysis->result;
            const auto vector = [](const std::optional<std::vector<double>>& v) -> std::optional<QVector<double>> {
                if (!v) return std::nullopt;
                return QVector<double>(v->begin(), v->end());
            };
            QJsonArray bars;
            for (double t : ryvo::PhraseAlignmentEngine::analyzePhrases(vector(r.beatGrid), vector(r.energyCurve),
                                                                       r.timeSignature, r.smartBPM, r.duration)
                                .barPositions)
                bars.append(t);
            o.insert(QStringLiteral("phraseBars"), bars);
        } else {
            o.insert(QStringLiteral("filename"), file);
            o.insert(QStringLiteral("error"), error);
            status = 1;
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        o.insert(QStringLiteral("peakRSSBytes"), double(usage.ru_maxrss) * 1024.0);
        std::fprintf(json, "%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
        std::fflush(json);
    }
    return status;
}
