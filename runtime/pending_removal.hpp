// A file that must not outlive the process when a signal ends it: the hidden temporary of a
// write under way. While one is held, SIGTERM and SIGHUP remove it and then do what they did
// before (an ignored signal stays ignored); the exits that skip every clean-up (a second
// interrupt, a fault) call `remove_now` themselves. One file at a time: writes do not nest.
// The program takes SIGTERM and SIGHUP on the interpreter's thread only, so that holding them
// back there (`signals_held`) holds them back from the whole process.
#pragma once
#include <csignal>
#include <string>

namespace zel::pending_removal {

// Holds a file until the guard ends (from construction, or from `hold`); `release` ends it early
// (the file was renamed away).
class guard {
  public:
    guard() = default;
    explicit guard(const std::string& path) { hold(path); }
    ~guard();
    void hold(const std::string& path);
    void release();
    guard(const guard&) = delete;
    guard& operator=(const guard&) = delete;

  private:
    bool held_ = false;
};

// Holds SIGTERM and SIGHUP back from the calling thread while it lives: a file made under it and
// held by a guard before it ends is never left behind by a signal that came in between. A signal
// held back is taken when it ends, with the file held.
class signals_held {
  public:
    signals_held();
    ~signals_held();
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

  private:
    sigset_t saved_{};
};

// Removes the file held, if any. Safe in a signal handler.
void remove_now();

} // namespace zel::pending_removal
