// The user's operating mode and feature switches. Every value lives in the user defaults and is
// published: each assignment (also of the value already held) stores the value, runs its side
// effects and emits the property's change signal. GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace ryvo {

class UserDefaults;

enum class RyvoMode { solo, dj, pro, hartu };
enum class HartuSubMode { personal, studio };
enum class StemQualityLevel { fast, balanced, high };

namespace ryvomode {
QString rawValue(RyvoMode m);
std::optional<RyvoMode> fromRawValue(const QString& raw);   // exact, case-sensitive
QString displayName(RyvoMode m);
QString description(RyvoMode m);
QString icon(RyvoMode m);
bool hasVoiceControl(RyvoMode m);
const std::array<RyvoMode, 4>& allCases();
} // namespace ryvomode

namespace hartusubmode {
QString rawValue(HartuSubMode m);
std::optional<HartuSubMode> fromRawValue(const QString& raw);
QString displayName(HartuSubMode m);
QString description(HartuSubMode m);
QString icon(HartuSubMode m);
const std::array<HartuSubMode, 2>& allCases();
} // namespace hartusubmode

namespace stemquality {
QString rawValue(StemQualityLevel q);
std::optional<StemQualityLevel> fromRawValue(const QString& raw);
// Stored form: the JSON encoding of the raw value (a JSON string).
QByteArray encode(StemQualityLevel q);
std::optional<StemQualityLevel> decode(const QByteArray& data);
} // namespace stemquality

// The local stem-separation engine as the settings see it: switching stem-based vocal detection
// on or off starts or stops it.
class StemServerControl {
public:
    virtual ~StemServerControl() = default;
    virtual void startServer() = 0;
    virtual void stopServer() = 0;
};

class FeatureFlags : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool useStemBasedVocalDetection READ useStemBasedVocalDetection WRITE setUseStemBasedVocalDetection NOTIFY useStemBasedVocalDetectionChanged)
    Q_PROPERTY(bool cacheStemResults READ cacheStemResults WRITE setCacheStemResults NOTIFY cacheStemResultsChanged)
    Q_PROPERTY(QString stemQualityLevel READ stemQualityLevelRaw WRITE setStemQualityLevelRaw NOTIFY stemQualityLevelChanged)
    Q_PROPERTY(bool enableVocalClashDetection READ enableVocalClashDetection WRITE setEnableVocalClashDetection NOTIFY enableVocalClashDetectionChanged)
    Q_PROPERTY(bool enableDrumBasedDropDetection READ enableDrumBasedDropDetection WRITE setEnableDrumBasedDropDetection NOTIFY enableDrumBasedDropDetectionChanged)
    Q_PROPERTY(bool djMode READ djMode WRITE setDjMode NOTIFY djModeChanged)
    Q_PROPERTY(QString ryvoMode READ ryvoModeRaw WRITE setRyvoModeRaw NOTIFY ryvoModeChanged)
    Q_PROPERTY(QString hartuSubMode READ hartuSubModeRaw WRITE setHartuSubModeRaw NOTIFY hartuSubModeChanged)
    Q_PROPERTY(bool debugVocalDetection READ debugVocalDetection WRITE setDebugVocalDetection NOTIFY debugVocalDetectionChanged)
    Q_PROPERTY(bool saveStemsForDebugging READ saveStemsForDebugging WRITE setSaveStemsForDebugging NOTIFY saveStemsForDebuggingChanged)

public:
    // The application's instance, reading UserDefaults::standard() on first use.
    static FeatureFlags& shared();
    // A separate instance over the given defaults (tests).
    explicit FeatureFlags(UserDefaults& defaults, QObject* parent = nullptr);

    // Where start/stop requests of the stem engine go; may be unset.
    static void setStemServer(StemServerControl* server);

    bool useStemBasedVocalDetection() const { return m_useStemBasedVocalDetection; }
    bool cacheStemResults() const { return m_cacheStemResults; }
    StemQualityLevel stemQualityLevel() const { return m_stemQualityLevel; }
    bool enableVocalClashDetection() const { return m_enableVocalClashDetection; }
    bool enableDrumBasedDropDetection() const { return m_enableDrumBasedDropDetection; }
    bool djMode() const { return m_djMode; }
    RyvoMode ryvoMode() const { return m_ryvoMode; }
    HartuSubMode hartuSubMode() const { return m_hartuSubMode; }
    bool debugVocalDetection() const { return m_debugVocalDetection; }
    bool saveStemsForDebugging() const { return m_saveStemsForDebugging; }

    void setUseStemBasedVocalDetection(bool v);
    void setCacheStemResults(bool v);
    void setStemQualityLevel(StemQualityLevel v);
    void setEnableVocalClashDetection(bool v);
    void setEnableDrumBasedDropDetection(bool v);
    void setDjMode(bool v);
    void setRyvoMode(RyvoMode v);
    void setHartuSubMode(HartuSubMode v);
    void setDebugVocalDetection(bool v);
    void setSaveStemsForDebugging(bool v);

    QString stemQualityLevelRaw() const { return stemquality::rawValue(m_stemQualityLevel); }
    QString ryvoModeRaw() const { return ryvomode::rawValue(m_ryvoMode); }
    QString hartuSubModeRaw() const { return hartusubmode::rawValue(m_hartuSubMode); }
    void setStemQualityLevelRaw(const QString& raw);   // unknown values are ignored
    void setRyvoModeRaw(const QString& raw);
    void setHartuSubModeRaw(const QString& raw);

    // Called inside a mode (or, in the heart-rate mode, sub-mode) assignment, before the notification.
    std::function<void(RyvoMode, HartuSubMode)> onModeChanged;

    Q_INVOKABLE void resetToDefaults();
    Q_INVOKABLE QVariantMap exportConfig() const;

Q_SIGNALS:
    void useStemBasedVocalDetectionChanged();
    void cacheStemResultsChanged();
    void stemQualityLevelChanged();
    void enableVocalClashDetectionChanged();
    void enableDrumBasedDropDetectionChanged();
    void djModeChanged();
    void ryvoModeChanged();
    void hartuSubModeChanged();
    void debugVocalDetectionChanged();
    void saveStemsForDebuggingChanged();

private:
    bool readBool(const char* key);
    void setBool(bool& field, bool value, const char* key, void (FeatureFlags::*changed)());

    UserDefaults& defaults() const;
    UserDefaults* m_ownDefaults;
    bool m_followStandard = false;
    bool m_useStemBasedVocalDetection = false;
    bool m_cacheStemResults = true;
    StemQualityLevel m_stemQualityLevel = StemQualityLevel::fast;
    bool m_enableVocalClashDetection = false;
    bool m_enableDrumBasedDropDetection = false;
    bool m_djMode = false;
    RyvoMode m_ryvoMode = RyvoMode::pro;
    HartuSubMode m_hartuSubMode = HartuSubMode::personal;
    bool m_debugVocalDetection = false;
    bool m_saveStemsForDebugging = false;
};

} // namespace ryvo
