// A store in a fresh home folder and the small tracks the store tests fill it with. Header-only so
// only the tests that link the library include it.
#pragma once

#include "library/ModelStore.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <thread>

namespace ryvo::test {

inline TrackPtr trackWith(const QString& title, const QString& artist, const QString& genre, double bpm) {
    auto t = Track::make();
    t->setTitle(title);
    t->setArtist(artist);
    t->setGenre(genre);
    t->setSmartBPM(bpm);
    return t;
}

// Each test opens (and reopens) the store file at `path`; a failed open fails the test with the
// store's own reason.
struct StoreFixture : ::testing::Test {
    TempHome home;
    QString path = home.file("default.store");
    std::unique_ptr<ModelContainer> open() {
        QString error;
        auto c = ModelContainer::open(path, &error);
        EXPECT_TRUE(c) << error.toStdString();
        return c;
    }
    // Makes `change` in a background context of `c` on a thread of its own and saves it, as the
    // import's and the remote's workers do; the main context learns of it by a merge.
    static void saveOnWorker(ModelContainer& c, const std::function<void(ModelContext&)>& change) {
        std::thread([&] {
            auto bg = c.newBackgroundContext();
            change(*bg);
            EXPECT_TRUE(bg->save());
        }).join();
    }
};

} // namespace ryvo::test
