// The C++ side of the main view (one per main window, GUI thread). It holds the window's
// PlaylistManager and, the first time the view is shown, hands it the store's main context.
// The library, playback, Up Next and DJ settings areas join here as they are built.
#pragma once

#include "library/ModelStore.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace ryvo {

class PlaylistManager;

class TeskMainViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ryvo::ModelContainer* modelContainer READ modelContainer WRITE setModelContainer NOTIFY
                   modelContainerChanged)
public:
    explicit TeskMainViewModel(QObject* parent = nullptr);
    ~TeskMainViewModel() override;

    ModelContainer* modelContainer() const { return m_container; }
    void setModelContainer(ModelContainer* container);
    PlaylistManager& playlistManager() { return *m_playlistManager; }

    // The view came on screen; only the first call has an effect.
    Q_INVOKABLE void didAppear();

Q_SIGNALS:
    void modelContainerChanged();

private:
    ModelContainer* m_container = nullptr;
    std::unique_ptr<PlaylistManager> m_playlistManager;
    bool m_appeared = false;
};

} // namespace ryvo
