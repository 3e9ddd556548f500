#include "render/quit_signals.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t signalled = 0;

void onQuitSignal(int) { signalled = 1; }

void install(int signo) {
    struct sigaction previous {};
    if (sigaction(signo, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // Restarted, so a signal never makes a write to the console fail; no
    // wait depends on being interrupted, since each is a bounded poll().
    action.sa_flags = SA_RESTART;
    sigaction(signo, &action, nullptr);
}

} // namespace

void installQuitSignals() {
    install(SIGINT);
    install(SIGTERM);
}

bool quitSignalled() { return signalled != 0; }

bool takeQuitSignal() {
    if (!signalled) return false;
    signalled = 0;
    return true;
}
