// GUI thread only.
#include "ui/TeskMainViewModel.h"

#include "library/ModelStore.h"
#include "library/PlaylistManager.h"
#include "platform/Log.h"

namespace ryvo {

// Hands the playlist manager its store context once, on the first didAppear, so the container must
// be set before then; without one the manager gets null.
TeskMainViewModel::TeskMainViewModel(QObject* parent)
    : QObject(parent), m_playlistManager(std::make_unique<PlaylistManager>()) {}

// Defined here because unique_ptr needs the complete PlaylistManager type to delete it.
TeskMainViewModel::~TeskMainViewModel() = default;

void TeskMainViewModel::setModelContainer(ModelContainer* container) {
    if (m_container == container) return;
    m_container = container;
    Q_EMIT modelContainerChanged();
}

void TeskMainViewModel::didAppear() {
    if (m_appeared) return;
    m_appeared = true;
    m_playlistManager->setModelContext(m_container ? &m_container->mainContext() : nullptr);
    logLine(QStringLiteral("🎵 PlaylistManager initialized"));
}

} // namespace ryvo
