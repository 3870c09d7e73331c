/*
 * Builds the application's file locations from the platform's standard folders; apart from
 * ensureFolder, the functions only compute names and create nothing.
 */
#include "platform/Paths.h"

#include <QDir>
#include <QStandardPaths>

#ifndef RYVO_BUNDLE_ID
// The build may define its own identifier. It names both the store folder and the preferences
// folder, so changing it makes existing files go unfound.
#define RYVO_BUNDLE_ID "com.ryvo.Ryvo"
#endif

namespace ryvo::paths {

QString bundleIdentifier() { return QStringLiteral(RYVO_BUNDLE_ID); }

QString applicationSupport() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }

QString productFolder() { return applicationSupport() + QStringLiteral("/Ryvo-Mac"); }

QString storeFolder() { return applicationSupport() + "/" + bundleIdentifier(); }

QString storeFile() { return storeFolder() + QStringLiteral("/default.store"); }

QString documents() {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return docs.isEmpty() ? QDir::homePath() + QStringLiteral("/Documents") : docs;
}

QString temporary() { return QDir::tempPath(); }

QString preferencesFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/" + bundleIdentifier() +
           QStringLiteral("/defaults.json");
}

// Also true when the folder already exists, so callers need not check first.
bool ensureFolder(const QString& path) { return QDir().mkpath(path); }

} // namespace ryvo::paths
