// The file to remove when a signal ends the process. Its name lives in a plain buffer whose
// length is set only once the bytes are there, so a handler never reads half a name.
#include "runtime/pending_removal.hpp"

#include <pthread.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace zel::pending_removal {

namespace {

char name[4096];
volatile sig_atomic_t name_length = 0;

const int signals[] = {SIGTERM, SIGHUP};
struct sigaction previous[2];
bool caught[2];

void on_termination(int sig) {
    remove_now();
    // What the signal did before (the terminal's restore, or the default end) runs once this
    // handler returns: the signal is blocked until then.
    for (int i = 0; i < 2; i++)
        if (signals[i] == sig && caught[i]) sigaction(sig, &previous[i], nullptr);
    raise(sig);
}

} // namespace

void guard::hold(const std::string& path) {
    release();
    if (path.size() >= sizeof name) return;
    std::memcpy(name, path.c_str(), path.size() + 1);
    name_length = static_cast<sig_atomic_t>(path.size());
    for (int i = 0; i < 2; i++) {
        caught[i] =
            sigaction(signals[i], nullptr, &previous[i]) == 0 && previous[i].sa_handler != SIG_IGN;
        if (!caught[i]) continue;
        struct sigaction sa {};
        sa.sa_handler = on_termination;
        sigemptyset(&sa.sa_mask);
        caught[i] = sigaction(signals[i], &sa, nullptr) == 0;
    }
    held_ = true;
}

guard::~guard() {
    release();
}

void guard::release() {
    if (!held_) return;
    held_ = false;
    name_length = 0;
    for (int i = 0; i < 2; i++)
        if (caught[i]) sigaction(signals[i], &previous[i], nullptr);
}

signals_held::signals_held() {
    sigset_t set{};
    sigemptyset(&set);
    for (int sig : signals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

signals_held::~signals_held() {
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void remove_now() {
    if (name_length > 0) ::unlink(name);
    name_length = 0;
}

} // namespace zel::pending_removal
