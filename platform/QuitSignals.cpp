// The handler runs in signal context: it may only call async-signal-safe functions (write).
#include "platform/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace ryvo {

namespace {

// The signal handler writes to [0]; the notifier on the GUI thread reads from [1].
int g_fds[2] = {-1, -1};
std::function<void(int)>* g_onQuit = nullptr;

void onSignal(int signal) {
    // write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &byte, 1);
    errno = saved;
}

} // namespace

bool installQuitSignalHandlers(std::function<void(int)> onQuit) {
    // Set only once the socket pair exists, so a call that failed there can be repeated.
    if (!g_onQuit) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0) return false;
        g_onQuit = new std::function<void(int)>();   // lives as long as the process
        auto* notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            unsigned char byte = 0;
            // Takes one byte per activation; bytes still waiting activate the notifier again.
            // SIGTERM arrives as 15.
            if (::read(g_fds[1], &byte, 1) == 1 && *g_onQuit) (*g_onQuit)(int(byte));
        });
        // Installed last, when the sockets and the notifier are ready for the first signal.
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
    }
    *g_onQuit = std::move(onQuit);
    return true;
}

} // namespace ryvo
