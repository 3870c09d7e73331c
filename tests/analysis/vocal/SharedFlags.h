// The application's settings object in tests. It keeps a reference to the defaults it was made
// with, so it is made once, over defaults of its own that live until the process ends, and never
// over a test's short-lived home.
#pragma once

#include "library/FeatureFlags.h"
#include "support/TestEnv.h"

namespace ryvo::test {

inline FeatureFlags& sharedFlags() {
    static TempHome home;
    static FeatureFlags& flags = FeatureFlags::shared();
    return flags;
}

} // namespace ryvo::test
