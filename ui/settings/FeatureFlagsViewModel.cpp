// GUI thread only.
#include "ui/settings/FeatureFlagsViewModel.h"

#include "library/StemEngineStatus.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "remote/RyvoBonjourService.h"
#include "remote/RyvoWatchServer.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>

namespace ryvo {

namespace {
// Turns the shared settings, the stem engine's status and the watch server's state into the texts
// and flags the settings window shows, and carries the window's commands back to them. Settings
// are read afresh by each getter, while the stem status and the watch values are copies that move
// only when readStemStatus or refreshWatchConnection runs. The constructors take neither copy, so
// appeared() has to run to replace the initial "Checking..." and "Detecting...". Copies are
// updated before their signal goes out, because bindings call the getters again on it: changed for
// settings and stem rows, watchChanged for the watch block.
const QString kNoNetwork = QStringLiteral("Not connected to a network");

} // namespace

// The address the watches are told in the service advertisement, so the window shows the same one.
std::optional<QString> localIPv4Address() { return RyvoBonjourService::en0IPv4Address(); }

// The functions ask the shared services at each call, so a refresh sees a server that started or
// stopped since the last one.
WatchConnectionSource WatchConnectionSource::live() {
    return {
        [] { return localIPv4Address(); },
        []() -> std::optional<int> {
            // A stopped server gives no port, which watchPort shows as "Off".
            const RyvoWatchServer& server = RyvoWatchServer::shared();
            return server.isRunning() ? std::optional<int>(server.port()) : std::nullopt;
        },
        [] { return RyvoBonjourService::shared().isAdvertising(); },
    };
}

FeatureFlagsViewModel::FeatureFlagsViewModel(QObject* parent)
    : FeatureFlagsViewModel(FeatureFlags::shared(), StemEngineStatus::shared(), WatchConnectionSource::live(), parent) {}

// The flags are not owned and must outlive this object. The stem status may be null, and the
// QPointer also turns null if that object is destroyed later.
FeatureFlagsViewModel::FeatureFlagsViewModel(FeatureFlags& flags, StemEngineStatus* stemStatus,
                                             WatchConnectionSource watch, QObject* parent)
    : QObject(parent), m_flags(&flags), m_stemStatus(stemStatus), m_watch(std::move(watch)) {
    // Every setting feeds some derived row; one signal keeps the bindings simple.
    for (auto signal : {&FeatureFlags::useStemBasedVocalDetectionChanged, &FeatureFlags::stemQualityLevelChanged,
                        &FeatureFlags::ryvoModeChanged, &FeatureFlags::hartuSubModeChanged})
        connect(m_flags, signal, this, &FeatureFlagsViewModel::changed);
    // With this object as the context, the lambda runs in its thread even when the signal comes
    // from another, and the connection ends with it.
    if (m_stemStatus) {
        // The installation check ends off the GUI thread; its answer reaches the rows at once.
        connect(m_stemStatus, &StemEngineStatus::statusChanged, this, [this] {
            readStemStatus();
            Q_EMIT changed();
        });
    }
}

// Defined here because the header only forward-declares Timer, and destroying the unique_ptr needs
// the complete type.
FeatureFlagsViewModel::~FeatureFlagsViewModel() = default;

// The marks are drawn from the DejaVu fonts the application ships with; colour emoji are not
// installed on every desktop.
void FeatureFlagsViewModel::readStemStatus() {
    if (!m_stemStatus) {
        m_installed = false;
        m_stemRunning = false;
        m_demucsStatus = QStringLiteral("✘ Not Installed");
        return;
    }
    // Read once, so that the flag and the text describe the same state. While the check runs
    // m_installed is false, so the badge already reads "Requires Demucs".
    const auto state = m_stemStatus->installation();
    m_installed = state == StemEngineStatus::Installation::installed;
    // A running engine counts only when installed, so m_stemRunning implies m_installed.
    m_stemRunning = m_installed && m_stemStatus->isRunning();
    m_demucsStatus = state == StemEngineStatus::Installation::checking ? QStringLiteral("Checking...")
                     : m_installed                                     ? QStringLiteral("✔ Installed")
                                                                       : QStringLiteral("✘ Not Installed");
}

// The raw value under "mode" is what selectMode accepts back. The property is CONSTANT, so the
// list must not depend on the current settings.
QVariantList FeatureFlagsViewModel::modes() const {
    QVariantList list;
    for (RyvoMode m : ryvomode::allCases())
        list << QVariantMap{{QStringLiteral("mode"), ryvomode::rawValue(m)},
                            {QStringLiteral("name"), ryvomode::displayName(m)},
                            {QStringLiteral("description"), ryvomode::description(m)},
                            {QStringLiteral("symbol"), ryvomode::icon(m)},
                            {QStringLiteral("hasVoiceControl"), ryvomode::hasVoiceControl(m)}};
    return list;
}

QVariantList FeatureFlagsViewModel::subModes() const {
    QVariantList list;
    for (HartuSubMode m : hartusubmode::allCases())
        list << QVariantMap{{QStringLiteral("subMode"), hartusubmode::rawValue(m)},
                            {QStringLiteral("name"), hartusubmode::displayName(m)},
                            {QStringLiteral("description"), hartusubmode::description(m)},
                            {QStringLiteral("symbol"), hartusubmode::icon(m)}};
    return list;
}

QString FeatureFlagsViewModel::stemBadge() const {
    return m_installed ? QStringLiteral("Available") : QStringLiteral("Requires Demucs");
}

QString FeatureFlagsViewModel::qualityCaption() const {
    switch (m_flags->stemQualityLevel()) {
    case StemQualityLevel::fast: return QStringLiteral("Vocals + Instrumental only. Fastest processing.");
    case StemQualityLevel::balanced: return QStringLiteral("Vocals + Instrumental with better quality.");
    case StemQualityLevel::high:
        return QStringLiteral("Full 4-stem separation (vocals, drums, bass, other). Enables drum-based drop detection.");
    }
    // Reached only by a value outside the three levels. Without a default case, compilers can warn
    // when a new level has no caption.
    return {};
}

// Stricter than stemPathActive: with the setting on and the engine installed but not running, this
// says "Moderate" while currentMethod says "Stem-Based (Demucs)".
QString FeatureFlagsViewModel::clashBadge() const {
    // Accurate only while the stems really come from a running engine.
    return m_flags->useStemBasedVocalDetection() && m_installed && m_stemRunning ? QStringLiteral("Accurate")
                                                                                : QStringLiteral("Moderate");
}

QString FeatureFlagsViewModel::currentMethod() const {
    return stemPathActive() ? QStringLiteral("Stem-Based (Demucs)") : QStringLiteral("Frequency-Based");
}

// Fixed texts for the two methods, not a measured confidence.
QString FeatureFlagsViewModel::confidenceLevel() const {
    return stemPathActive() ? QStringLiteral("High (0.95)") : QStringLiteral("Moderate (0.70)");
}

QString FeatureFlagsViewModel::watchPort() const {
    return m_port ? QString::number(*m_port) : QStringLiteral("Off");
}

QString FeatureFlagsViewModel::autoDiscovery() const {
    return m_advertising ? QStringLiteral("Broadcasting") : QStringLiteral("Off");
}

void FeatureFlagsViewModel::appeared() {
    readStemStatus();
    Q_EMIT changed();
    refreshWatchConnection();
}

// Shows the state known now, then asks for a new check, whose answer arrives later through
// statusChanged.
void FeatureFlagsViewModel::refreshStatus() {
    readStemStatus();
    Q_EMIT changed();
    if (m_stemStatus) m_stemStatus->recheckInstallation();
    refreshWatchConnection();
}

void FeatureFlagsViewModel::refreshWatchConnection() {
    // Calling an empty std::function throws, so a source without this function counts as having no
    // address. The port and the advertisement below are guarded likewise.
    const auto address = m_watch.ipv4Address ? m_watch.ipv4Address() : std::nullopt;
    m_watchAddress = address.value_or(kNoNetwork);
    m_port = m_watch.listeningPort ? m_watch.listeningPort() : std::nullopt;
    m_advertising = m_watch.isAdvertising && m_watch.isAdvertising();
    Q_EMIT watchChanged();
}

void FeatureFlagsViewModel::exportConfiguration() {
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(m_flags->exportConfig())).toJson(QJsonDocument::Indented);
    const QString text = QString::fromUtf8(json);
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
    logLine(QStringLiteral("📋 Configuration copied to clipboard:"));
    // Indented JSON ends with a newline, which is trimmed for the log only.
    logLine(text.trimmed());
}

void FeatureFlagsViewModel::resetToDefaults() { m_flags->resetToDefaults(); }

void FeatureFlagsViewModel::selectMode(const QString& rawMode) {
    const auto mode = ryvomode::fromRawValue(rawMode);
    // An unknown raw value is ignored, and testing it first keeps the dereference valid.
    if (!mode || *mode == m_flags->ryvoMode()) return;
    m_flags->setRyvoMode(*mode);
}

// The current mode is not looked at, so the sub-mode can change while another mode is selected.
void FeatureFlagsViewModel::selectHartuSubMode(const QString& rawSubMode) {
    const auto subMode = hartusubmode::fromRawValue(rawSubMode);
    if (!subMode || *subMode == m_flags->hartuSubMode()) return;
    m_flags->setHartuSubMode(*subMode);
}

void FeatureFlagsViewModel::copyWatchAddress() {
    refreshWatchConnection();
    // Asked of the source again, since m_watchAddress may hold the no-network message.
    const auto address = m_watch.ipv4Address ? m_watch.ipv4Address() : std::nullopt;
    if (!address) return;   // a message is never put on the clipboard in place of an address
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(*address);
    }
    m_copied = true;
    Q_EMIT watchChanged();
    // Each press restarts the mark's time: it goes back 2 s after the latest press.
    QPointer<FeatureFlagsViewModel> self(this);
    // Replacing the pointer destroys the earlier press's timer. With presses at 0 s and 1.5 s, the
    // mark goes at 3.5 s, not at 2 s.
    m_copiedReset = Clock::shared().scheduleTimer(kCopiedDuration, false, [self] {
        // The QPointer is null once the view model is gone, so a late call touches nothing.
        if (!self) return;
        self->m_copied = false;
        Q_EMIT self->watchChanged();
    });
}

} // namespace ryvo
