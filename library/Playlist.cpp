/*
 * Builds new playlists in memory, belonging to no context yet.
 */
#include "library/Playlist.h"

#include "platform/Clock.h"

namespace ryvo {

PlaylistPtr Playlist::make(const QString& name) {
    auto p = std::make_shared<Playlist>();
    // Writing the members directly bypasses touch(), so no field is marked changed.
    p->m_id = QUuid::createUuid();
    p->m_name = name;
    p->m_createdDate = Clock::shared().currentDateTime();
    p->m_modifiedDate = Clock::shared().currentDateTime();
    return p;
}

} // namespace ryvo
