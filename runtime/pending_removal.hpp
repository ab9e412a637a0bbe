// A file that must not outlive the process when a signal ends it: the hidden temporary of a
// write under way. While one is held, SIGTERM and SIGHUP remove it and then do what they did
// before (an ignored signal stays ignored); the exits that skip every clean-up (a second
// interrupt, a fault) call `remove_now` themselves. One file at a time: writes do not nest.
#pragma once
#include <string>

namespace zel::pending_removal {

// Holds the file until the guard ends; `release` ends it early (the file was renamed away).
class guard {
  public:
    explicit guard(const std::string& path);
    ~guard();
    void release();
    guard(const guard&) = delete;
    guard& operator=(const guard&) = delete;

  private:
    bool held_ = false;
};

// Removes the file held, if any. Safe in a signal handler.
void remove_now();

} // namespace zel::pending_removal
