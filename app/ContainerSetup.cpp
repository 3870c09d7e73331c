// GUI thread, once at start-up.
#include "app/ContainerSetup.h"

#include "library/ModelStore.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

namespace ryvo {

std::unique_ptr<ModelContainer> setUpModelContainer(QString* error) {
    const QString storeFile = paths::storeFile();
    // A folder that cannot be made shows up as an open failure below.
    paths::ensureFolder(paths::storeFolder());

    logLine(QStringLiteral("📂 Using Container database: ") + storeFile);
    if (QFileInfo::exists(storeFile))
        logLine(QStringLiteral("✅ Database file found - loading existing data"));
    else
        logLine(QStringLiteral("⚠️ Database file not found - will create new"));

    QString openError;
    std::unique_ptr<ModelContainer> container = ModelContainer::open(storeFile, &openError);
    if (!container) {
        if (openError.isEmpty()) openError = QStringLiteral("unknown error");
        logLine(QStringLiteral("❌ Failed to create ModelContainer: ") + openError);
        if (error) *error = openError;
        return nullptr;
    }
    logLine(QStringLiteral("✅ ModelContainer initialized successfully"));
    return container;
}

void fatalStop(const QString& message) {
    const QByteArray utf8 = message.toUtf8() + '\n';
    std::fflush(stdout);
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fflush(stderr);
    std::fflush(stdout);
    std::exit(1);
}

} // namespace ryvo
