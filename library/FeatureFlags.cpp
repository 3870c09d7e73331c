/*
 * Holds the application's switches and modes in memory, loading them from a UserDefaults store at
 * construction. Each setter updates the field, writes the store and then emits its signal; some go
 * on to start or stop the stem server or to announce a mode change. The enumerations travel as raw
 * strings, and the namespaces at the top convert them both ways. Text that names no known case
 * falls back to a default while loading and is ignored by the Raw setters.
 */
#include "library/FeatureFlags.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <array>
#include <atomic>

namespace ryvo {

namespace {
// Not owned here. It is null until setStemServer is called, and atomic so that it can be set and
// read from different threads.
std::atomic<StemServerControl*> g_stemServer{nullptr};

// The pointer is loaded once, so the null check and the call use the same value even if another
// thread replaces it in between. With no server registered the request is dropped, not queued.
void withStemServer(void (StemServerControl::*call)()) {
    if (StemServerControl* s = g_stemServer.load()) (s->*call)();
}
} // namespace

// ---- enumerations

namespace ryvomode {
// fromRawValue searches this list, so a mode left out of it could be saved but not read back.
const std::array<RyvoMode, 4>& allCases() {
    static const std::array<RyvoMode, 4> all{RyvoMode::solo, RyvoMode::dj, RyvoMode::pro, RyvoMode::hartu};
    return all;
}
// These strings are what the store holds. If one changes, a setting saved under the old spelling
// no longer matches and loads as pro.
QString rawValue(RyvoMode m) {
    switch (m) {
    case RyvoMode::solo: return "solo";
    case RyvoMode::dj: return "dj";
    case RyvoMode::pro: return "pro";
    case RyvoMode::hartu: return "hartu";
    }
    // Reached only when m holds a value outside the four enumerators.
    return {};
}
// Exact and case-sensitive: "dj" matches, "DJ" does not.
std::optional<RyvoMode> fromRawValue(const QString& raw) {
    for (RyvoMode m : allCases())
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}
QString displayName(RyvoMode m) {
    switch (m) {
    case RyvoMode::solo: return "Ryvo Solo";
    case RyvoMode::dj: return "Ryvo DJ";
    case RyvoMode::pro: return "Ryvo Pro";
    case RyvoMode::hartu: return "Ryvo Hartu";
    }
    return {};
}
QString description(RyvoMode m) {
    switch (m) {
    case RyvoMode::solo: return "Smart mixing, energy curve, key matching, BPM ramping within your playlist";
    case RyvoMode::dj: return "+ All 9 crossfade strategies, DJ Mix mode, mix recording";
    case RyvoMode::pro: return "+ Ryvo voice control, cross-genre intelligence, DJ session insights";
    case RyvoMode::hartu: return QStringLiteral("+ Biometric-driven music — adapts to your heart rate and motion");
    }
    return {};
}
QString icon(RyvoMode m) {
    switch (m) {
    case RyvoMode::solo: return "music.note";
    case RyvoMode::dj: return "dial.high";
    case RyvoMode::pro: return "wand.and.stars";
    case RyvoMode::hartu: return "heart.fill";
    }
    return {};
}
bool hasVoiceControl(RyvoMode m) { return m == RyvoMode::pro || m == RyvoMode::hartu; }
} // namespace ryvomode

namespace hartusubmode {
const std::array<HartuSubMode, 2>& allCases() {
    static const std::array<HartuSubMode, 2> all{HartuSubMode::personal, HartuSubMode::studio};
    return all;
}
// Any value other than studio maps to "personal", here and in the functions below.
QString rawValue(HartuSubMode m) { return m == HartuSubMode::studio ? "studio" : "personal"; }
std::optional<HartuSubMode> fromRawValue(const QString& raw) {
    if (raw == "personal") return HartuSubMode::personal;
    if (raw == "studio") return HartuSubMode::studio;
    return std::nullopt;
}
QString displayName(HartuSubMode m) { return m == HartuSubMode::studio ? "Studio" : "Personal"; }
QString description(HartuSubMode m) {
    return m == HartuSubMode::studio ? "Entire class drives the music" : "Your wearable drives the music";
}
QString icon(HartuSubMode m) { return m == HartuSubMode::studio ? "person.3.fill" : "person.fill"; }
} // namespace hartusubmode

namespace stemquality {
QString rawValue(StemQualityLevel q) {
    switch (q) {
    case StemQualityLevel::fast: return "fast";
    case StemQualityLevel::balanced: return "balanced";
    case StemQualityLevel::high: return "high";
    }
    return {};
}
std::optional<StemQualityLevel> fromRawValue(const QString& raw) {
    for (auto q : {StemQualityLevel::fast, StemQualityLevel::balanced, StemQualityLevel::high})
        if (rawValue(q) == raw) return q;
    return std::nullopt;
}
// Produces a JSON string with its quotes, so high becomes the six bytes "high". Nothing needs
// escaping because the raw values are plain letters.
QByteArray encode(StemQualityLevel q) { return '"' + rawValue(q).toUtf8() + '"'; }
std::optional<StemQualityLevel> decode(const QByteArray& data) {
    // A bare JSON string is a valid JSON text; wrap it to use the document parser.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + data + "]");
    // The size check matters because of the added brackets: "fast","high" would parse as two
    // elements and is refused, as are empty bytes, which give an empty array. Malformed input
    // fails at isArray().
    if (!doc.isArray() || doc.array().size() != 1 || !doc.array().at(0).isString()) return std::nullopt;
    return fromRawValue(doc.array().at(0).toString());
}
} // namespace stemquality

// ---- FeatureFlags

namespace keys {
// Names under which the settings are stored; exportConfig uses them as well. Renaming one makes
// the value saved under the old name unreachable.
constexpr const char* useStem = "useStemBasedVocalDetection";
constexpr const char* cacheStem = "cacheStemResults";
constexpr const char* quality = "stemQualityLevel";
constexpr const char* clash = "enableVocalClashDetection";
constexpr const char* drum = "enableDrumBasedDropDetection";
constexpr const char* djMode = "djMode";
constexpr const char* ryvoMode = "ryvoMode";
constexpr const char* hartuSubMode = "hartuSubMode";
constexpr const char* debugVocal = "debugVocalDetection";
constexpr const char* saveStems = "saveStemsForDebugging";
} // namespace keys

// The flag is set after construction, so the first values come from the store that is standard at
// that moment. Replacing the standard store later redirects writes but does not reload the fields.
FeatureFlags& FeatureFlags::shared() {
    static FeatureFlags* instance = [] {
        auto* f = new FeatureFlags(UserDefaults::standard());
        // The process's settings object outlives any one defaults store a test installs: it
        // writes to whichever store is standard at the moment.
        f->m_followStandard = true;
        return f;
    }();
    return *instance;
}

void FeatureFlags::setStemServer(StemServerControl* server) { g_stemServer.store(server); }

// An absent key gives an invalid QVariant and passes without a message. A value of another type is
// logged, yet whatever boolValue makes of it is still used.
bool FeatureFlags::readBool(const char* key) {
    const QVariant v = defaults().object(key);
    if (v.isValid() && v.typeId() != QMetaType::Bool)
        logLine(QStringLiteral("⚠️ [FeatureFlags] Stored value of \"%1\" is not a Boolean; reading it as %2")
                    .arg(key, defaults().boolValue(key) ? "true" : "false"));
    return defaults().boolValue(key);
}

// Fields are assigned directly instead of through the setters, which would write the store again
// and trigger server calls and callbacks.
FeatureFlags::FeatureFlags(UserDefaults& store, QObject* parent) : QObject(parent), m_ownDefaults(&store) {
    // Initial values are read without side effects: nothing is written back, logged or posted.
    m_useStemBasedVocalDetection = readBool(keys::useStem);
    // This flag defaults to true, so an absent value must be told apart from a stored false;
    // readBool cannot do that.
    if (auto b = defaults().storedBool(keys::cacheStem)) m_cacheStemResults = *b;
    else {
        if (defaults().contains(keys::cacheStem))
            logLine(QStringLiteral("⚠️ [FeatureFlags] Stored value of \"cacheStemResults\" is not a Boolean; using true"));
        m_cacheStemResults = true;
    }
    m_enableVocalClashDetection = readBool(keys::clash);
    m_enableDrumBasedDropDetection = readBool(keys::drum);
    m_djMode = readBool(keys::djMode);
    const auto modeString = defaults().string(keys::ryvoMode);
    m_ryvoMode = ryvomode::fromRawValue(modeString.value_or(QString())).value_or(RyvoMode::pro);
    // The contains() check separates a first run, where the key is absent and pro is chosen
    // silently, from a stored value that cannot be understood, which is logged.
    if (defaults().contains(keys::ryvoMode) && !ryvomode::fromRawValue(modeString.value_or(QString())))
        logLine(QStringLiteral("⚠️ [FeatureFlags] Stored \"ryvoMode\" is not a known mode; using pro"));
    // Unlike the mode above, an unknown sub-mode becomes personal without a message.
    m_hartuSubMode = defaults().string(keys::hartuSubMode).value_or(QString()) == "studio" ? HartuSubMode::studio
                                                                                           : HartuSubMode::personal;
    m_debugVocalDetection = readBool(keys::debugVocal);
    m_saveStemsForDebugging = readBool(keys::saveStems);
    // The level is stored as JSON bytes, not as a string, so it can fail in two ways: no data
    // under the key, or data that does not decode. Both lead to fast, but only a key that exists
    // is logged.
    const auto qualityData = defaults().data(keys::quality);
    const auto quality = qualityData ? stemquality::decode(*qualityData) : std::nullopt;
    m_stemQualityLevel = quality.value_or(StemQualityLevel::fast);
    if (defaults().contains(keys::quality) && !quality)
        logLine(QStringLiteral("⚠️ [FeatureFlags] Stored \"stemQualityLevel\" is not readable; using fast"));

    if (m_useStemBasedVocalDetection) {
        logLine(QStringLiteral("🚀 [FeatureFlags] Stem detection was enabled - auto-starting Python server"));
        // The start is deferred, and the server is looked up when the timer fires, so one
        // registered after this constructor but before then is still started. The lambda captures
        // nothing and does not depend on this object being alive.
        Clock::shared().after(1.0, [] { withStemServer(&StemServerControl::startServer); });
    }
}

// The field and the store are updated before the signal, so a slot that reads either sees the new
// value. There is no test for an unchanged value: setting true twice writes and signals twice.
void FeatureFlags::setBool(bool& field, bool value, const char* key, void (FeatureFlags::*changed)()) {
    field = value;
    defaults().set(key, value);
    Q_EMIT(this->*changed)();
}

// The value is stored and signalled before the server is called. Passing true again requests
// another start.
void FeatureFlags::setUseStemBasedVocalDetection(bool v) {
    setBool(m_useStemBasedVocalDetection, v, keys::useStem, &FeatureFlags::useStemBasedVocalDetectionChanged);
    if (v) {
        logLine(QStringLiteral("🎛️ [FeatureFlags] Stem detection enabled - starting Python server"));
        withStemServer(&StemServerControl::startServer);
    } else {
        logLine(QStringLiteral("🎛️ [FeatureFlags] Stem detection disabled - stopping Python server"));
        withStemServer(&StemServerControl::stopServer);
    }
}

void FeatureFlags::setCacheStemResults(bool v) { setBool(m_cacheStemResults, v, keys::cacheStem, &FeatureFlags::cacheStemResultsChanged); }
void FeatureFlags::setEnableVocalClashDetection(bool v) { setBool(m_enableVocalClashDetection, v, keys::clash, &FeatureFlags::enableVocalClashDetectionChanged); }
void FeatureFlags::setEnableDrumBasedDropDetection(bool v) { setBool(m_enableDrumBasedDropDetection, v, keys::drum, &FeatureFlags::enableDrumBasedDropDetectionChanged); }
void FeatureFlags::setDjMode(bool v) { setBool(m_djMode, v, keys::djMode, &FeatureFlags::djModeChanged); }
void FeatureFlags::setDebugVocalDetection(bool v) { setBool(m_debugVocalDetection, v, keys::debugVocal, &FeatureFlags::debugVocalDetectionChanged); }
void FeatureFlags::setSaveStemsForDebugging(bool v) { setBool(m_saveStemsForDebugging, v, keys::saveStems, &FeatureFlags::saveStemsForDebuggingChanged); }

// The store receives the quoted JSON form that the constructor decodes, not the bare raw value.
void FeatureFlags::setStemQualityLevel(StemQualityLevel v) {
    m_stemQualityLevel = v;
    defaults().set(keys::quality, stemquality::encode(v));
    Q_EMIT stemQualityLevelChanged();
}

// Memory and store are updated first, then the signal, the callback and the notification go out,
// so each receiver finds the new mode in place. The callback gets both modes, while the
// notification carries only the raw string of the main one.
void FeatureFlags::setRyvoMode(RyvoMode v) {
    m_ryvoMode = v;
    defaults().set(keys::ryvoMode, ryvomode::rawValue(v));
    Q_EMIT ryvoModeChanged();
    logLine(QStringLiteral("🎛️ [FeatureFlags] Ryvo mode changed to ") + ryvomode::displayName(v));
    if (onModeChanged) onModeChanged(m_ryvoMode, m_hartuSubMode);
    NotificationCenter::defaultCenter().post(QStringLiteral("RyvoModeDidChange"), nullptr,
                                             {{QStringLiteral("mode"), ryvomode::rawValue(v)}});
}

void FeatureFlags::setHartuSubMode(HartuSubMode v) {
    m_hartuSubMode = v;
    defaults().set(keys::hartuSubMode, hartusubmode::rawValue(v));
    Q_EMIT hartuSubModeChanged();
    // Outside hartu the choice is saved and signalled, but onModeChanged is not called. It takes
    // effect later, when setRyvoMode(hartu) passes the stored sub-mode to the callback. This path
    // posts no RyvoModeDidChange.
    if (m_ryvoMode != RyvoMode::hartu) return;
    logLine(QStringLiteral("🎛️ [FeatureFlags] Hartu sub-mode changed to ") + hartusubmode::rawValue(v));
    if (onModeChanged) onModeChanged(m_ryvoMode, m_hartuSubMode);
}

// An unknown string is ignored: the present level stays, and nothing is stored or signalled. The
// two setters below work the same way.
void FeatureFlags::setStemQualityLevelRaw(const QString& raw) {
    if (auto q = stemquality::fromRawValue(raw)) setStemQualityLevel(*q);
}
void FeatureFlags::setRyvoModeRaw(const QString& raw) {
    if (auto m = ryvomode::fromRawValue(raw)) setRyvoMode(*m);
}
void FeatureFlags::setHartuSubModeRaw(const QString& raw) {
    if (auto m = hartusubmode::fromRawValue(raw)) setHartuSubMode(*m);
}

// Goes through the setters, so each default is written to the store and signalled, and the stem
// server is told to stop. The values repeat the fallbacks in the constructor and must stay in step
// with them.
void FeatureFlags::resetToDefaults() {
    setUseStemBasedVocalDetection(false);
    setCacheStemResults(true);
    setStemQualityLevel(StemQualityLevel::fast);
    setEnableVocalClashDetection(false);
    setEnableDrumBasedDropDetection(false);
    setDjMode(false);
    setDebugVocalDetection(false);
    setSaveStemsForDebugging(false);
    // The mode is reset before the sub-mode so that onModeChanged runs once. From hartu with
    // studio it receives pro and studio, and the sub-mode then changes without a callback. In the
    // reverse order it would run twice.
    setRyvoMode(RyvoMode::pro);
    setHartuSubMode(HartuSubMode::personal);
}

// Reads the fields in memory, not the store. Enumerations appear as raw strings, so the quality is
// plain fast here, without the JSON quotes it has in the store.
QVariantMap FeatureFlags::exportConfig() const {
    return {
        {keys::useStem, m_useStemBasedVocalDetection},
        {keys::cacheStem, m_cacheStemResults},
        {keys::quality, stemquality::rawValue(m_stemQualityLevel)},
        {keys::clash, m_enableVocalClashDetection},
        {keys::drum, m_enableDrumBasedDropDetection},
        {keys::djMode, m_djMode},
        {keys::debugVocal, m_debugVocalDetection},
        {keys::saveStems, m_saveStemsForDebugging},
        {keys::ryvoMode, ryvomode::rawValue(m_ryvoMode)},
        {keys::hartuSubMode, hartusubmode::rawValue(m_hartuSubMode)},
    };
}

} // namespace ryvo

namespace ryvo {
// Resolved on every call, so an instance that follows the standard store picks up a replacement at
// its next read or write. Keeping the returned reference would defeat that.
UserDefaults& FeatureFlags::defaults() const { return m_followStandard ? UserDefaults::standard() : *m_ownDefaults; }
} // namespace ryvo
