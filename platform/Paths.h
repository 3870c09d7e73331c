// Where the application keeps its files. The folder names are the application's own; the roots
// follow the XDG conventions through QStandardPaths (tests point XDG_* and HOME at a temp dir).
#pragma once

#include <QString>

namespace ryvo::paths {

QString applicationSupport();   // the user's application data root (XDG data home)
QString productFolder();        // applicationSupport()/"Ryvo-Mac": caches, session logs, profile
QString storeFolder();          // the application's own data folder, holding "default.store"
QString storeFile();            // storeFolder()/"default.store"
QString documents();            // recordings
QString temporary();            // stems and other scratch files
QString preferencesFile();      // typed user defaults
QString bundleIdentifier();

// Creates `path` and its parents; false when it cannot.
bool ensureFolder(const QString& path);

} // namespace ryvo::paths
