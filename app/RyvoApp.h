// The application object (GUI thread): owns the model store for the life of the program, holds
// the shared update checker, the splash flag and the library manager (made when the main view
// first appears, with the track analysis and genre lookup behind its imports), and carries out
// the menu commands. The QML windows read it as the context property `ryvoApp`.
#pragma once

#include "library/LibraryManager.h"
#include "library/ModelStore.h"
#include "ui/SoftwareUpdater.h"

#include <QObject>
#include <memory>

namespace ryvo {

class RyvoApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(ryvo::SoftwareUpdater* softwareUpdater READ softwareUpdater CONSTANT)
    Q_PROPERTY(bool showSplash READ showSplash NOTIFY showSplashChanged)
    Q_PROPERTY(ryvo::ModelContainer* sharedModelContainer READ sharedModelContainer CONSTANT)
    Q_PROPERTY(ryvo::LibraryManager* libraryManager READ libraryManager NOTIFY libraryManagerChanged)
public:
    // Opens the model store; when it cannot be opened the program stops here (fatalStop).
    explicit RyvoApp(QObject* parent = nullptr);
    ~RyvoApp() override;

    SoftwareUpdater* softwareUpdater() const { return m_softwareUpdater; }
    bool showSplash() const { return m_showSplash; }
    ModelContainer* sharedModelContainer() const { return m_sharedModelContainer.get(); }
    // None until the main view has first appeared.
    LibraryManager* libraryManager() const { return m_libraryManager.get(); }

    // The main window's root came on screen: the first call schedules the end of the splash
    // 2.5 s later on the shared clock; later calls (further windows) change nothing.
    Q_INVOKABLE void rootDidAppear();
    // The main view came on screen: the first time, makes the library manager on the store's
    // main context; then starts the update checker.
    Q_INVOKABLE void mainViewDidAppear();

    Q_INVOKABLE void openUserGuide();
    Q_INVOKABLE void openWebsite();
    Q_INVOKABLE void contactSupport();

    static constexpr double kSplashDuration = 2.5;

Q_SIGNALS:
    void showSplashChanged();
    void libraryManagerChanged();

private:
    SoftwareUpdater* m_softwareUpdater;
    bool m_showSplash = true;
    std::unique_ptr<ModelContainer> m_sharedModelContainer;
    std::unique_ptr<LibraryManager> m_libraryManager;   // ends before the store it works on
    bool m_splashScheduled = false;
};

} // namespace ryvo
