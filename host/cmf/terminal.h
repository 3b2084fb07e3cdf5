#pragma once
// The terminal a song plays on: keys read one at a time, without Enter and
// without echo (put back however the player ends, SIGQUIT's core dump too),
// and a status line rewritten in place. Each part only when
// its stream is a terminal; otherwise it reads and writes nothing.
#include <cstdio>
#include <string>
#include <string_view>

#include <signal.h>
#include <termios.h>

namespace host {

class Terminal {
 public:
  Terminal();
  // The terminal's settings back as they were, the status line ended.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool TakesKeys() const { return raw_; }
  // The keys typed since the last call, without waiting.
  std::string ReadKeys();

  bool ShowsStatus() const { return status_ != nullptr; }
  void ShowStatus(std::string_view line);

 private:
  termios saved_{};
  struct sigaction previousQuit_ {};
  bool raw_ = false;
  std::FILE* status_ = nullptr;  // stderr, or stdout when only that is a terminal
  std::size_t shown_ = 0;        // width of the line on the screen
};

}  // namespace host
