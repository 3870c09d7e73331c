// Small value tracks and a log catcher for the planning tests: no engine, no audio, no clock.
#pragma once

#include "engine/planning/PlanningInputs.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace ryvo::planning::test {

// The logger holds a pointer to its catcher, so the catcher must stay in place and outlive each
// logger taken from it.
struct LogCatcher {
    QStringList lines;
    Logger logger() {
        return [this](const QString& l) { lines << l; };
    }
    bool has(const QString& piece) const {
        for (const QString& l : lines)
            if (l.contains(piece)) return true;
        return false;
    }
    // Counts lines that contain the piece; a line holding it twice still adds one.
    int count(const QString& piece) const {
        int n = 0;
        for (const QString& l : lines) n += l.contains(piece) ? 1 : 0;
        return n;
    }
};

// A new id is drawn on every call, so two tracks with equal titles stay distinct.
inline TrackFacts facts(const QString& title, double duration, double bpm, const QString& genre = QStringLiteral("Experimental")) {
    TrackFacts f;
    f.id = QUuid::createUuid();
    f.title = title;
    f.duration = duration;
    f.smartBPM = bpm;
    f.genre = genre;
    f.energy = 0.5;
    return f;
}

// One entry per second, `level` everywhere.
inline QVector<double> flatTimeline(int seconds, double level) { return QVector<double>(seconds, level); }

inline DropPoint drop(double start, double end) {
    DropPoint d;
    d.startTime = start;
    d.endTime = end;
    d.duration = end - start;
    // Two beats a second is the count at 120 BPM, whatever tempo the track has: a 10 s drop gets
    // 20 beats.
    d.durationBeats = d.duration * 2;
    return d;
}

// Presence and the vocal flag are set together, so a low presence passed here would still be
// marked as a vocal section.
inline LiveReading vocalLive(float presence = 0.9f) {
    LiveReading r;
    r.overallEnergy = 0.5f;
    r.bassEnergy = 0.5f;
    r.vocalPresence = presence;
    r.isVocalSection = true;
    return r;
}

} // namespace ryvo::planning::test
