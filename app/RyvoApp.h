// The application object (GUI thread): owns the model store for the life of the program, holds
// the shared update checker and the splash flag, makes the main window's engine and state when the
// main view first appears (the library manager, with the track analysis and genre lookup behind
// its imports, comes with that state), and carries out the menu commands, Quit included. The QML
// windows read it as the context property `ryvoApp`.
#pragma once

#include "library/LibraryManager.h"
#include "library/ModelStore.h"
#include "platform/audio/AudioOutput.h"
#include "ui/settings/SoftwareUpdater.h"
#include "ui/shell/TeskMainViewModel.h"

#include <QObject>
#include <functional>
#include <memory>

namespace ryvo {

class RyvoApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(ryvo::SoftwareUpdater* softwareUpdater READ softwareUpdater CONSTANT)
    Q_PROPERTY(bool showSplash READ showSplash NOTIFY showSplashChanged)
    Q_PROPERTY(ryvo::ModelContainer* sharedModelContainer READ sharedModelContainer CONSTANT)
    Q_PROPERTY(ryvo::LibraryManager* libraryManager READ libraryManager NOTIFY libraryManagerChanged)
    Q_PROPERTY(ryvo::TeskMainViewModel* mainView READ mainView NOTIFY mainViewChanged)
public:
    // Where the engine plays; none: the default sound device (the engine falls back to a silent
    // output when there is none).
    using OutputFactory = std::function<std::unique_ptr<audio::AudioOutput>()>;

    // Opens the model store; when it cannot be opened the program stops here (fatalStop).
    explicit RyvoApp(OutputFactory makeOutput = {}, QObject* parent = nullptr);
    ~RyvoApp() override;

    SoftwareUpdater* softwareUpdater() const { return m_softwareUpdater; }
    bool showSplash() const { return m_showSplash; }
    ModelContainer* sharedModelContainer() const { return m_sharedModelContainer.get(); }
    // How long the window that says the store cannot be opened stays before the program stops;
    // negative: until the user closes it.
    static void setFailureWindowSeconds(double seconds) { s_failureWindowSeconds = seconds; }
    // None until the main view has first appeared.
    LibraryManager* libraryManager() const { return m_mainView ? m_mainView->libraryManager() : nullptr; }
    TeskMainViewModel* mainView() const { return m_mainView.get(); }
    DJEngine* engine() const { return m_engine.get(); }

    // The main window's root came on screen: the first call schedules the end of the splash
    // 2.5 s later on the shared clock; later calls (further windows) change nothing.
    Q_INVOKABLE void rootDidAppear();
    // The main view came on screen: the first time, makes the engine and the window's state
    // (which makes the library manager on the store's main context); then runs the state's
    // appearance and starts the update checker.
    Q_INVOKABLE void mainViewDidAppear();

    // The Quit command, also reached by SIGTERM, SIGINT and SIGHUP: a running recording is
    // finished with its tracklist first, then the event loop ends (the listening session is
    // saved as the application quits; analyses are waited for as the window's state goes).
    Q_INVOKABLE void quit();

    Q_INVOKABLE void openUserGuide();
    Q_INVOKABLE void openWebsite();
    Q_INVOKABLE void contactSupport();

    static constexpr double kSplashDuration = 2.5;

Q_SIGNALS:
    void showSplashChanged();
    void libraryManagerChanged();
    void mainViewChanged();

private:
    SoftwareUpdater* m_softwareUpdater;
    bool m_showSplash = true;
    OutputFactory m_makeOutput;
    std::unique_ptr<ModelContainer> m_sharedModelContainer;
    static double s_failureWindowSeconds;
    // Both end before the store they work on; the window's state before the engine.
    std::unique_ptr<DJEngine> m_engine;
    std::unique_ptr<TeskMainViewModel> m_mainView;
    bool m_splashScheduled = false;
    bool m_quitting = false;
};

} // namespace ryvo
