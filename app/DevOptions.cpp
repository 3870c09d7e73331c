// GUI thread.
#include "app/DevOptions.h"

#include "app/RyvoApp.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <QImage>
#include <QPointer>
#include <QQuickWindow>

namespace ryvo {

QStringList optionValues(const QStringList& arguments, const QString& option) {
    QStringList values;
    const qsizetype i = arguments.indexOf(option);
    if (i < 0) return values;
    // Only a double dash ends the list, so a value such as "-3" is still collected.
    for (qsizetype k = i + 1; k < arguments.size() && !arguments[k].startsWith(QStringLiteral("--")); ++k)
        values << arguments[k];
    return values;
}

// `--screenshot` with no file after it counts as absent. `--after 2.5` waits 2.5 s; with no value,
// "abc" or "-3" the wait is 0, since `ok` stays or becomes false or the sign test fails.
std::optional<ScreenshotRequest> screenshotRequest(const QStringList& arguments) {
    const QStringList file = optionValues(arguments, QStringLiteral("--screenshot"));
    if (file.isEmpty()) return std::nullopt;
    ScreenshotRequest r;
    r.file = file.first();
    const QStringList after = optionValues(arguments, QStringLiteral("--after"));
    bool ok = false;
    const double seconds = after.isEmpty() ? 0.0 : after.first().toDouble(&ok);
    r.afterSeconds = ok && seconds >= 0 ? seconds : 0.0;
    return r;
}

void importWhenMainViewAppears(RyvoApp& app, const QStringList& paths) {
    if (paths.isEmpty()) return;
    auto run = [&app, paths] {
        if (TeskMainViewModel* view = app.mainView()) view->importPaths(paths);
    };
    // With the view already up there may be no further signal to wait for, so the import starts at
    // once.
    if (app.mainView()) return run();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&app, &RyvoApp::mainViewChanged, &app, [run, connection] {
        // Disconnects first, so that a later change of the main view does not import the same
        // paths again.
        QObject::disconnect(*connection);
        run();
    });
}

void screenshotAfter(RyvoApp& app, QQuickWindow* window, const ScreenshotRequest& request) {
    // Either object may be destroyed during the delay, and a QPointer then turns null. Without the
    // window no image is taken, but the program still quits.
    QPointer<RyvoApp> self(&app);
    QPointer<QQuickWindow> win(window);
    Clock::shared().after(request.afterSeconds, [self, win, request] {
        if (!self) return;
        if (win) {
            const QImage image = win->grabWindow();
            if (!image.isNull() && image.save(request.file))
                logLine(QStringLiteral("📸 Screenshot saved: ") + request.file);
            else
                logLine(QStringLiteral("❌ Screenshot could not be saved: ") + request.file);
        }
        // Reached after a failed save too, so that a scripted run ends either way.
        self->quit();
    });
}

} // namespace ryvo
