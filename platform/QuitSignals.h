// SIGTERM, SIGINT and SIGHUP (a desktop logging out, Ctrl+C in a terminal, a closed terminal) as a
// request to quit on the GUI thread. The signal handler only writes one byte into a socket pair;
// the GUI thread reads it and calls the handler, so the program quits through its normal path.
#pragma once

#include <functional>

namespace ryvo {

// Installs the handlers (once per process; a later call replaces `onQuit`). GUI thread, after the
// QCoreApplication exists. `onQuit` runs on the GUI thread once per signal received.
bool installQuitSignalHandlers(std::function<void(int signal)> onQuit);

} // namespace ryvo
