// What the settings window shows of the local stem-separation engine: whether it is installed
// and whether it runs now. The stem engine's manager provides it; the installation check runs off
// the GUI thread and its answer arrives here, on the GUI thread, with statusChanged.
#pragma once

#include <QObject>

#include <functional>

namespace ryvo {

class StemEngineStatus : public QObject {
    Q_OBJECT
public:
    enum class Installation { checking, installed, notInstalled };

    using QObject::QObject;

    // GUI thread. `checking` until the first installation check has ended.
    virtual Installation installation() const = 0;
    virtual bool isRunning() const = 0;
    // Starts a fresh installation check off the GUI thread (a running one is not doubled).
    virtual void recheckInstallation() = 0;

    // The process's provider; none in a build without a stem engine manager.
    static StemEngineStatus* shared();
    static void setShared(StemEngineStatus* status);
    // Makes the provider on the first call of shared() (making it starts an installation check).
    static void setSharedFactory(std::function<StemEngineStatus*()> make);

Q_SIGNALS:
    void statusChanged();
};

} // namespace ryvo
