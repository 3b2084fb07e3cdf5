#pragma once
// A program on a terminal of its own, as a person at it sees it: a
// pseudo-terminal of a given size, keys typed into it, what it shows read
// back, resizes; killed and reaped if a test stops early.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

class PtyProgram {
 public:
  // Runs `argv` (the program's path first) in `dir` with `env` added.
  PtyProgram(const std::vector<std::string>& argv, const std::string& dir, unsigned short columns = 80,
             std::vector<std::pair<std::string, std::string>> env = {{"SDL_AUDIODRIVER", "dummy"}}) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~PtyProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool Started() const { return pid_ > 0 && master_ >= 0; }
  pid_t Pid() const { return pid_; }

  void Type(std::string_view keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

  // Reads what the terminal shows until `want` appears at or after `from`
  // (or `seconds` pass, or the program closes it); where it appears, or npos.
  std::size_t WaitFor(const std::string& want, std::size_t from = 0, double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (seen.find(want, from) == std::string::npos && std::chrono::steady_clock::now() < deadline)
      if (!ReadSome(50)) break;
    return seen.find(want, from);
  }
  // Everything shown for `seconds`.
  void Watch(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) ReadSome(20);
  }

  void Resize(unsigned short columns) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    ::ioctl(master_, TIOCSWINSZ, &size);  // the terminal tells its foreground job
  }
  // The terminal's mode now.
  termios Mode() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return t;
  }

  // Waits for the program's end (reading what it still shows); its wait status.
  int Wait(double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      ReadSome(20);
    }
    pid_ = 0;
    // The last bytes of a program that is gone may reach the terminal a
    // moment after its end is seen.
    for (int tries = 0; tries < 5; ++tries) {
      for (pollfd p{master_, POLLIN, 0}; ::poll(&p, 1, 10) > 0 && ReadSome(0);) {
      }
      ::usleep(10'000);
    }
    return status;
  }

  std::string seen;

 private:
  bool ReadSome(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, std::size_t(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
};

// The status lines a terminal was shown, as they read: each rewrite of the
// line (after its carriage return), without the erase that follows it.
inline std::vector<std::string> StatusLines(const std::string& seen) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = seen.find('\r', at)) != std::string::npos) {
    ++at;
    const std::size_t end = seen.find("\x1b[K", at);
    if (end == std::string::npos) break;
    if (seen.find_first_of("\r\n", at) >= end) lines.push_back(seen.substr(at, end - at));
  }
  return lines;
}

}  // namespace testing_support
