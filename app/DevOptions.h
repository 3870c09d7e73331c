// Developer options of `ryvo` for scripted checks:
//   --import PATH...                 once the main view is up, imports the files and folders
//                                    through the window's own import flow (and so analyses them)
//   --screenshot FILE --after SEC    saves an image of the main window SEC seconds after start,
//                                    then quits the normal way
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QQuickWindow;

namespace ryvo {

class RyvoApp;

// The arguments after `option` up to the next option ("--…"); empty when the option is absent.
QStringList optionValues(const QStringList& arguments, const QString& option);

struct ScreenshotRequest {
    QString file;
    double afterSeconds = 0;
};
// Nothing when --screenshot is absent; a request without a readable --after waits 0 s.
std::optional<ScreenshotRequest> screenshotRequest(const QStringList& arguments);

// Runs the import as soon as the main view has appeared (GUI thread).
void importWhenMainViewAppears(RyvoApp& app, const QStringList& paths);
// Saves the window's image after the delay on the shared clock, logs where, then quits through
// the application's Quit (GUI thread).
void screenshotAfter(RyvoApp& app, QQuickWindow* window, const ScreenshotRequest& request);

} // namespace ryvo
