// GUI thread only.
#include "app/RyvoApp.h"

#include "app/ContainerSetup.h"
#include "app/HelpLinks.h"
#include "analysis/ImportAnalysis.h"
#include "analysis/vocal/VocalDetectionManager.h"
#include "library/FeatureFlags.h"
#include "library/ModelStore.h"
#include "platform/Clock.h"
#include "ui/SoftwareUpdater.h"

#include <QDesktopServices>
#include <QPointer>

namespace ryvo {

RyvoApp::RyvoApp(QObject* parent) : QObject(parent), m_softwareUpdater(&SoftwareUpdater::shared()) {
    QString error;
    m_sharedModelContainer = setUpModelContainer(&error);
    if (!m_sharedModelContainer) fatalStop(QStringLiteral("Could not create ModelContainer: ") + error);
    // The import's workers read the vocal switches from a copy that follows the settings.
    VocalDetectionManager::shared().followFeatureFlags(FeatureFlags::shared());
}

RyvoApp::~RyvoApp() = default;

void RyvoApp::rootDidAppear() {
    if (m_splashScheduled) return;
    m_splashScheduled = true;
    QPointer<RyvoApp> self(this);
    Clock::shared().after(kSplashDuration, [self] {
        if (!self || !self->m_showSplash) return;
        self->m_showSplash = false;
        Q_EMIT self->showSplashChanged();
    });
}

void RyvoApp::mainViewDidAppear() {
    if (!m_libraryManager) {
        m_libraryManager = std::make_unique<LibraryManager>(makeImportAnalysisServices());
        m_libraryManager->setModelContainer(m_sharedModelContainer->mainContext());
        Q_EMIT libraryManagerChanged();
    }
    m_softwareUpdater->start();
}

void RyvoApp::openUserGuide() { QDesktopServices::openUrl(help::userGuideUrl()); }
void RyvoApp::openWebsite() { QDesktopServices::openUrl(help::websiteUrl()); }
void RyvoApp::contactSupport() { QDesktopServices::openUrl(help::supportUrl()); }

} // namespace ryvo
