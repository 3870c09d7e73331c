// Opening the program's one model store at start-up (GUI thread, before any window exists).
#pragma once

#include "library/ModelStore.h"

#include <QString>
#include <memory>

namespace ryvo {

// Creates the store folder, logs where the store is and whether it exists yet, then opens or
// creates the store. On failure logs the error, sets *error and returns nullptr; the file at the
// store path is left as it was; *failure (when given) says why.
std::unique_ptr<ModelContainer> setUpModelContainer(QString* error, ModelContainer::OpenFailure* failure = nullptr);

// Stops the program: writes `message` to standard error and standard output, exits with status 1.
[[noreturn]] void fatalStop(const QString& message);

// What the user reads when the store at `storeFile` cannot be opened: where it is, that it was
// left alone, and what to do about it.
QString storeFailureText(const QString& storeFile, const QString& error,
                         ModelContainer::OpenFailure failure = ModelContainer::OpenFailure::unusable);
// Shows `text` in a window of its own until the user closes it (or after `closeAfterSeconds`, when
// not negative); nothing without a graphical application. GUI thread, before any other window.
void showFailureWindow(const QString& text, double closeAfterSeconds);

} // namespace ryvo
