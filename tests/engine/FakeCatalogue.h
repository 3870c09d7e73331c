// A discovery catalogue whose downloads are local files, answered at once or when the test says.
#pragma once

#include "discovery/DiscoveryManager.h"

#include <QHash>
#include <QUrl>
#include <functional>

namespace ryvo::test {

class FakeCatalogue : public DiscoveryManager {
public:
    QHash<QString, QUrl> files;   // catalogue id -> local file
    bool hold = false;            // answer only when the test calls answer()
    std::function<void()> held;
    void answer() { std::exchange(held, nullptr)(); }
    void downloadTrack(const DiscoveryTrack& item, DownloadDone done) override {
        if (hold) {
            held = [this, item, done] { hold = false; downloadTrack(item, done); };
            return;
        }
        const auto it = files.constFind(item.id);
        if (it == files.constEnd()) return done(std::nullopt, "Server returned status 404");
        done(*it, {});
    }
};

} // namespace ryvo::test
