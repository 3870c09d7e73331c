/*
 * Passes pointer and button input to the engine's manual filter and keeps the fading trail of a
 * drag. A drag turns the position into a knob value for the engine and adds a trail point; a
 * release starts a repeating timer whose steps dim the points and at last clear them. The running
 * fades work on one shared point list, so two at once dim it twice as fast.
 */
#include "ui/deck/FilterPadController.h"

#include "engine/DJEngine.h"
#include "ui/deck/DeckFormat.h"

#include <algorithm>

namespace ryvo {

FilterPadController::FilterPadController(DJEngine& engine, QObject* parent) : QObject(parent), m_engine(engine) {
    // The engine publishes the knob before it sets the deck's filter: the readout is read again
    // once the engine's operation has returned.
    for (auto changed : {&DJEngine::filterAmountChanged, &DJEngine::filterModeChanged, &DJEngine::effectsEnabledChanged,
                         &DJEngine::currentTrackChanged})   // after a transition another deck's filter plays
        connect(&m_engine, changed, this, &FilterPadController::engineChanged);
}

void FilterPadController::engineChanged() {
    Q_EMIT filterChanged();
    // Several engine signals before the event loop runs again share one queued second reading.
    if (m_refreshQueued) return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so an engine change made by a listener can queue another
            // reading.
            m_refreshQueued = false;
            Q_EMIT filterChanged();
        },
        Qt::QueuedConnection);
}

FilterPadController::~FilterPadController() = default;

bool FilterPadController::effectsEnabled() const { return m_engine.effectsEnabled(); }
double FilterPadController::filterAmount() const { return m_engine.filterAmount(); }
int FilterPadController::filterMode() const { return int(m_engine.filterMode()); }
int FilterPadController::band() const { return int(deck::filterBand(filterAmount())); }
double FilterPadController::markerFraction() const { return deck::filterMarkerFraction(filterAmount()); }

bool FilterPadController::filterEngaged() const {
    // A deck without a filter node counts as not engaged, which makes the texts read OFF and
    // NEUTRAL.
    const audio::EqNode* eq = m_engine.deck(m_engine.activeDeckNumber()).filterEQ;
    return eq && !eq->bypass();
}

bool FilterPadController::filterIsHighPass() const {
    const audio::EqNode* eq = m_engine.deck(m_engine.activeDeckNumber()).filterEQ;
    return eq && eq->type() == audio::EqType::HighPass;
}

double FilterPadController::filterFrequency() const {
    const audio::EqNode* eq = m_engine.deck(m_engine.activeDeckNumber()).filterEQ;
    return eq ? double(eq->frequency()) : 0.0;
}

QString FilterPadController::statusText() const { return deck::filterStatusText(filterEngaged(), filterIsHighPass()); }
QString FilterPadController::cutoffText() const { return deck::cutoffText(filterEngaged(), filterFrequency()); }

QVariantList FilterPadController::trail() const {
    QVariantList list;
    list.reserve(qsizetype(m_points.size()));
    for (const GesturePoint& p : m_points)
        list.push_back(QVariantMap{{QStringLiteral("x"), p.x}, {QStringLiteral("y"), p.y}, {QStringLiteral("opacity"), p.opacity}});
    return list;
}

void FilterPadController::drag(double x, double y, double width, double height) {
    // A disabled pad takes no pointer input.
    if (!effectsEnabled()) return;
    m_dragging = true;
    // On a 204x204 pad, (152, 52) gives fractions 0.75 across and 0.25 down, so the knob gets 0.75
    // + 0.25 * 0.3 = 0.825.
    m_engine.applyFilterAmount(deck::filterValueForDrag(x, y, width, height));
    m_points.push_back({x / width, y / height, 1.0, Clock::shared().now()});
    // One point is added per call, so dropping the oldest one is enough to keep the limit.
    if (int(m_points.size()) > kMaxPoints) m_points.erase(m_points.begin());
    Q_EMIT trailChanged();
}

void FilterPadController::release() {
    // A release after a drag that was ignored starts no fade.
    if (!m_dragging) return;
    m_dragging = false;
    // Dynamic mode springs back to the neutral middle; sticky mode keeps the last value.
    if (m_engine.filterMode() == FilterMode::dynamic) m_engine.applyFilterAmount(0.5);
    auto fade = std::make_unique<Fade>();
    // The raw pointer stays valid when m_fades grows, because the vector moves the unique_ptr and
    // not the Fade it owns.
    Fade* raw = fade.get();
    fade->timer = Clock::shared().scheduleTimer(kFadeInterval, true, [this, raw] { fadeStep(raw); });
    m_fades.push_back(std::move(fade));
    Q_EMIT trailChanged();
}

void FilterPadController::fadeStep(Fade* fade) {
    for (GesturePoint& p : m_points) p.opacity *= 0.85;
    // A point at full opacity falls to about 0.103 after 14 steps and 0.087 after 15, so it goes
    // before the last pass.
    std::erase_if(m_points, [](const GesturePoint& p) { return p.opacity < 0.1; });
    // Passes count from 0, so the 21st step, about 1.05 s after the release, ends the fade.
    if (fade->pass == kFadePasses - 1) {
        m_points.clear();
        // Ends this fade; the timer goes with it after its callback has returned.
        auto it = std::find_if(m_fades.begin(), m_fades.end(), [fade](const auto& f) { return f.get() == fade; });
        if (it != m_fades.end()) {
            std::unique_ptr<Fade> done = std::move(*it);
            m_fades.erase(it);
            done->timer->invalidate();
            // Destroying the timer here would destroy the callback now running, so a queued call
            // owns the fade until later. The shared_ptr keeps the lambda copyable.
            QMetaObject::invokeMethod(this, [d = std::shared_ptr<Fade>(std::move(done))] {}, Qt::QueuedConnection);
        }
    } else {
        ++fade->pass;
    }
    Q_EMIT trailChanged();
}

void FilterPadController::setFilterMode(int mode) {
    // A number other than dynamic's selects sticky.
    m_engine.setFilterMode(mode == int(FilterMode::dynamic) ? FilterMode::dynamic : FilterMode::sticky);
}

void FilterPadController::toggleEffects() { m_engine.toggleEffects(); }

void FilterPadController::reset() {
    if (!effectsEnabled()) return;
    m_engine.applyFilterAmount(0.5);
}

} // namespace ryvo
