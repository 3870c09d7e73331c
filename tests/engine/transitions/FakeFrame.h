// A crossfade frame for the strategy executors: real equaliser units, a monitor state and track
// facts the test sets, and a step clock that runs synchronously at chosen progress values.
#pragma once

#include "engine/transitions/Strategy.h"

#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ryvo::transitions::test {

class FakeFrame final : public Frame {
public:
    audio::EqNode units[6] = {audio::EqNode("ob"), audio::EqNode("om"), audio::EqNode("oh"),
                              audio::EqNode("ib"), audio::EqNode("im"), audio::EqNode("ih")};
    EqUnits eqUnits{&units[0], &units[1], &units[2], &units[3], &units[4], &units[5]};
    CrossfadeMonitorState state;
    std::vector<Volumes> volumes;
    std::vector<double> pauses;
    QStringList lines;
    int nudges = 0;
    std::vector<int> nudgeSteps;
    int currentStep = -1;
    // Progress of each ordinary call of a step run (the final call at 1.0 follows).
    std::vector<double> progress;

    std::optional<double> bar;   // the plan's bar, when a test gives one

    const EqUnits& eq() const override { return eqUnits; }
    std::optional<double> barSeconds() const override { return bar; }
    void setVolumes(float o, float i) override { volumes.push_back({o, i}); }
    CrossfadeMonitorState monitorState() const override { return state; }
    void microNudge() override { nudgeSteps.push_back(currentStep); }
    void log(const QString& l) override { lines << l; }
    void runSteps(int steps, double seconds, std::function<void(int, double)> onStep, std::function<void()> done) override {
        runs.push_back({steps, seconds});
        for (size_t n = 0; n < progress.size(); ++n) {
            currentStep = int(n);
            onStep(int(n), progress[n]);
        }
        currentStep = steps;
        onStep(steps, 1.0);
        done();
    }
    void pause(double seconds, std::function<void()> then) override {
        pauses.push_back(seconds);
        then();
    }
    float gain(int i) const { return units[i].gain(); }

    // What the strategies read of the tracks.
    float severity = 0;
    std::optional<QString> genres[2];   // outgoing, incoming
    std::optional<bool> liveVocals;
    OutgoingStructure structure;
    std::vector<std::pair<int, double>> runs;   // (steps, seconds) of each step run
    float vocalClashSeverity() const override { return severity; }
    std::optional<QString> genre(bool outgoing) const override { return genres[outgoing ? 0 : 1]; }
    std::optional<bool> liveVocalSection() const override { return liveVocals; }
    OutgoingStructure outgoingStructure() const override { return structure; }
};


// Units of FakeFrame::units.
enum Unit { outBass = 0, outMid, outHigh, inBass, inMid, inHigh };

} // namespace ryvo::transitions::test
