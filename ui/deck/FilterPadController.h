// The filter pad and the performance pads panel over the engine's manual filter. GUI thread.
// The knob value, the mode and the effects switch are the engine's; the readouts show what the
// engine set on the playing deck's filter (its type and frequency), read after every change.
// The pad's own state is the trail of the drag: at most 50 points, faded after each release in
// 21 passes 50 ms apart (each release runs its own fade; the last pass empties the trail).
#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace ryvo {

class DJEngine;

class FilterPadController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window makes the deck views' controllers")
    Q_PROPERTY(bool effectsEnabled READ effectsEnabled NOTIFY filterChanged)
    Q_PROPERTY(double filterAmount READ filterAmount NOTIFY filterChanged)
    Q_PROPERTY(int filterMode READ filterMode NOTIFY filterChanged)
    Q_PROPERTY(int band READ band NOTIFY filterChanged)
    Q_PROPERTY(double markerFraction READ markerFraction NOTIFY filterChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY filterChanged)
    Q_PROPERTY(QString cutoffText READ cutoffText NOTIFY filterChanged)
    Q_PROPERTY(bool isDragging READ isDragging NOTIFY trailChanged)
    Q_PROPERTY(QVariantList trail READ trail NOTIFY trailChanged)
public:
    struct GesturePoint {
        double x = 0, y = 0;   // fractions of the pad's width and height (not clamped)
        double opacity = 1.0;
        double timestamp = 0;  // clock seconds
    };
    static constexpr int kMaxPoints = 50;
    static constexpr int kFadePasses = 21;
    static constexpr double kFadeInterval = 0.05;

    explicit FilterPadController(DJEngine& engine, QObject* parent = nullptr);
    ~FilterPadController() override;

    bool effectsEnabled() const;
    double filterAmount() const;
    int filterMode() const;        // 0 sticky, 1 dynamic
    int band() const;              // deck::FilterBand: 0 low-pass, 1 neutral, 2 high-pass
    double markerFraction() const;
    QString statusText() const;
    QString cutoffText() const;
    // What the engine set on the playing deck's filter: whether it filters, high-pass or not, and
    // its frequency in hertz.
    bool filterEngaged() const;
    bool filterIsHighPass() const;
    double filterFrequency() const;
    bool isDragging() const { return m_dragging; }
    const std::vector<GesturePoint>& points() const { return m_points; }
    QVariantList trail() const;    // [{x, y, opacity}], oldest first
    int runningFades() const { return int(m_fades.size()); }

    // One change of a drag at (x, y) on a pad of that size; ignored while effects are off.
    Q_INVOKABLE void drag(double x, double y, double width, double height);
    Q_INVOKABLE void release();
    Q_INVOKABLE void setFilterMode(int mode);
    Q_INVOKABLE void toggleEffects();
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void filterChanged();
    void trailChanged();

private:
    struct Fade {
        int pass = 0;
        std::unique_ptr<Timer> timer;
    };
    void fadeStep(Fade* fade);
    void engineChanged();

    DJEngine& m_engine;
    std::vector<GesturePoint> m_points;
    bool m_dragging = false;
    std::vector<std::unique_ptr<Fade>> m_fades;
    bool m_refreshQueued = false;
};

} // namespace ryvo
