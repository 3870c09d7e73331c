// Key compatibility as the selection rules read it, against the track record's own table: every
// pair of the 24 wheel keys and texts that only look like keys.
#include "engine/selection/TrackSelection.h"
#include "library/Track.h"

#include <gtest/gtest.h>

using namespace ryvo;

TEST(SelectionKeyMix, AgreesWithTheTrackTableForEveryPairAndForTextsOutsideIt) {
    QStringList keys;
    for (const QString& letter : {QStringLiteral("A"), QStringLiteral("B")})
        for (int n = 1; n <= 12; ++n) keys << QString::number(n) + letter;
    const QStringList odd = {"", "1a", "01A", "0A", "13A", "12C", "A", "1", " 1A", "1A ", "١A", "Am"};
    const auto& table = Track::camelotCompatibilityTable();
    for (const QString& reference : keys + odd) {
        const auto it = table.constFind(reference);
        for (const QString& candidate : keys + odd) {
            const bool expected = it == table.constEnd() ? candidate == reference : it->contains(candidate);
            EXPECT_EQ(selection::isCompatibleKey(reference, candidate), expected)
                << qPrintable(reference) << " with " << qPrintable(candidate);
        }
    }
    // A reference outside the table still mixes with its very own text.
    EXPECT_TRUE(selection::isCompatibleKey("1a", "1a"));
    EXPECT_FALSE(selection::isCompatibleKey("1a", "1A"));
}
