#pragma once
// The terminal a song plays on: its keys, read one at a time without Enter
// and without echo, and a status line rewritten in place, cut to the
// terminal's width and following its resizes. Each only while the player is
// the terminal's foreground job: in the background it neither changes the
// terminal's mode nor reads it. Ctrl+Z suspends with the terminal's mode
// put back and fg continues with it taken again; every way out puts it back,
// SIGQUIT's too. Without a terminal it reads and writes nothing.
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>

#include "host/cmf/keys.h"

namespace host {

class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Between updates: follows a resize, a continue and a move between the
  // foreground and the background.
  void Tend();
  // Ctrl+Z was typed: the caller quiets what it plays, then calls Suspend,
  // which returns once the player is continued.
  bool SuspendAsked() const;
  void Suspend();

  bool TakesKeys() const { return raw_; }
  // The keys typed since the last call, without waiting but for the end of
  // an escape sequence.
  std::vector<PlayerKey> ReadKeys();

  // The line, cut to fit, in place of the one shown before.
  void ShowStatus(std::string_view line);
  // The status line is ended, so that other output starts on a line of its own.
  void EndStatus();

 private:
  bool Foreground() const;
  void TakeRaw();
  void PutBack();

  bool keysTty_ = false;        // standard input is a terminal
  int statusFd_ = -1;           // standard error, or output when only that is one
  bool saved_ = false;          // original_ holds the mode to put back
  termios original_{};
  bool raw_ = false;
  bool lineShown_ = false;
  std::size_t width_ = 80;
  std::string typed_;           // bytes of a key not yet whole
};

}  // namespace host
