// The settings window's controller (GUI thread): the shared settings it edits, the rules that
// decide which rows, badges and blocks show, the stem engine's status, the watch connection block
// and the window's commands (reset, refresh, export to the clipboard). The QML view only lays out
// what this object publishes.
#pragma once

#include "library/FeatureFlags.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

namespace ryvo {

class StemEngineStatus;
class Timer;

// Where the watch connection block reads the watch server's state.
struct WatchConnectionSource {
    std::function<std::optional<QString>()> ipv4Address;   // the address a watch on the LAN reaches
    std::function<std::optional<int>()> listeningPort;     // none while the server does not listen
    std::function<bool()> isAdvertising;                    // the service is published on the LAN

    // The process's watch server and its advertisement.
    static WatchConnectionSource live();
};

// The machine's IPv4 address for the local network: the interface of the default route when it
// has one, else the first other active non-loopback interface; none without a network.
std::optional<QString> localIPv4Address();

class FeatureFlagsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ryvo::FeatureFlags* flags READ flags CONSTANT)
    Q_PROPERTY(QString demucsStatus READ demucsStatus NOTIFY changed)
    Q_PROPERTY(bool installed READ installed NOTIFY changed)
    Q_PROPERTY(bool stemPathActive READ stemPathActive NOTIFY changed)
    Q_PROPERTY(QString stemBadge READ stemBadge NOTIFY changed)
    Q_PROPERTY(bool showInstallationInstructions READ showInstallationInstructions NOTIFY changed)
    Q_PROPERTY(QString qualityCaption READ qualityCaption NOTIFY changed)
    Q_PROPERTY(QString clashBadge READ clashBadge NOTIFY changed)
    Q_PROPERTY(bool drumRowEnabled READ drumRowEnabled NOTIFY changed)
    Q_PROPERTY(QString currentMethod READ currentMethod NOTIFY changed)
    Q_PROPERTY(QString confidenceLevel READ confidenceLevel NOTIFY changed)
    Q_PROPERTY(bool showHartuCards READ showHartuCards NOTIFY changed)
    Q_PROPERTY(QString watchAddress READ watchAddress NOTIFY watchChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY watchChanged)
    Q_PROPERTY(QString watchPort READ watchPort NOTIFY watchChanged)
    Q_PROPERTY(QString autoDiscovery READ autoDiscovery NOTIFY watchChanged)
    Q_PROPERTY(QString serviceType READ serviceType CONSTANT)
    Q_PROPERTY(QVariantList modes READ modes CONSTANT)
    Q_PROPERTY(QVariantList subModes READ subModes CONSTANT)

public:
    static constexpr double kCopiedDuration = 2.0;

    // Over the shared settings, the process's stem engine status and the live watch server.
    explicit FeatureFlagsViewModel(QObject* parent = nullptr);
    FeatureFlagsViewModel(FeatureFlags& flags, StemEngineStatus* stemStatus, WatchConnectionSource watch,
                          QObject* parent = nullptr);
    ~FeatureFlagsViewModel() override;

    FeatureFlags* flags() const { return m_flags; }
    QString demucsStatus() const { return m_demucsStatus; }
    bool installed() const { return m_installed; }
    bool stemPathActive() const { return m_flags->useStemBasedVocalDetection() && m_installed; }
    QString stemBadge() const;
    bool showInstallationInstructions() const { return m_flags->useStemBasedVocalDetection() && !m_installed; }
    QString qualityCaption() const;
    QString clashBadge() const;
    bool drumRowEnabled() const { return m_flags->stemQualityLevel() == StemQualityLevel::high; }
    QString currentMethod() const;
    QString confidenceLevel() const;
    bool showHartuCards() const { return m_flags->ryvoMode() == RyvoMode::hartu; }

    QString watchAddress() const { return m_watchAddress; }
    bool copied() const { return m_copied; }
    QString watchPort() const;
    QString autoDiscovery() const;
    QString serviceType() const { return QStringLiteral("_ryvo-dj._tcp"); }
    // The cards' contents in declaration order: mode (raw value), name, description, symbol,
    // hasVoiceControl; and subMode, name, description, symbol.
    QVariantList modes() const;
    QVariantList subModes() const;

    // The window's content came on screen: re-read the stem engine and the watch connection.
    Q_INVOKABLE void appeared();
    // "Refresh Status": re-reads the stem engine's state and asks for a fresh installation check.
    Q_INVOKABLE void refreshStatus();
    // "Export Config": the ten settings as indented JSON on the clipboard (and in the log).
    Q_INVOKABLE void exportConfiguration();
    // The reset question was confirmed.
    Q_INVOKABLE void resetToDefaults();
    // A mode card or sub-mode card was pressed; the one already selected changes nothing.
    Q_INVOKABLE void selectMode(const QString& rawMode);
    Q_INVOKABLE void selectHartuSubMode(const QString& rawSubMode);
    // The watch block's copy button: puts the machine's address on the clipboard; without an
    // address nothing is copied.
    Q_INVOKABLE void copyWatchAddress();
    // Re-reads the watch server's port, advertisement and the address.
    Q_INVOKABLE void refreshWatchConnection();

Q_SIGNALS:
    void changed();
    void watchChanged();

private:
    void readStemStatus();

    FeatureFlags* m_flags;
    QPointer<StemEngineStatus> m_stemStatus;
    WatchConnectionSource m_watch;
    QString m_demucsStatus = QStringLiteral("Checking...");
    bool m_installed = false;
    bool m_stemRunning = false;
    QString m_watchAddress = QStringLiteral("Detecting...");
    bool m_copied = false;
    std::optional<int> m_port;
    bool m_advertising = false;
    std::unique_ptr<Timer> m_copiedReset;
};

} // namespace ryvo
