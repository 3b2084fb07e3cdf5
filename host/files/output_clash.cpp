#include "host/files/output_clash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "host/files/output_target.h"
#include "host/files/recorder.h"

namespace host {
namespace {

// Files the program itself has open: what an output must not be, or its
// bytes would be mixed with the console's or the messages.
struct Stream {
  int Fd;
  std::string_view Says;
};
constexpr Stream Streams[] = {{1, "standard output"}, {2, "standard error"}};

}  // namespace

std::string OutputClash(std::span<const NamedOutput> files, const std::string& recordDir,
                        std::span<const std::string_view> reserved) {
  struct Named {
    std::string_view Option;
    OutputTarget Target;
  };
  // Where each leads, through every link; one that leads nowhere is told
  // when its file is made.
  std::vector<Named> outputs;
  for (const NamedOutput& f : files) {
    OutputTarget target;
    if (!f.Path.empty() && ResolveOutput(f.Path, target).empty()) outputs.push_back({f.Option, std::move(target)});
  }
  // The show's scratch files are its own names in the current directory,
  // never followed through a link.
  std::vector<std::pair<std::string_view, OutputTarget>> scratch;
  struct stat cwd {};
  if (::stat(".", &cwd) == 0) {
    for (const std::string_view name : reserved) {
      OutputTarget t;
      t.Dir.Reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
      t.DirDevice = cwd.st_dev;
      t.DirInode = cwd.st_ino;
      t.Name = name;
      struct stat st {};
      if (::lstat(t.Name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        t.Exists = true;
        t.Device = st.st_dev;
        t.Inode = st.st_ino;
      }
      scratch.emplace_back(name, std::move(t));
    }
  }
  OutputTarget record;
  const bool recording = !recordDir.empty() && ResolveOutput(recordDir, record).empty();
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const OutputTarget& t = outputs[i].Target;
    const std::string option(outputs[i].Option);
    for (std::size_t j = i + 1; j < outputs.size(); ++j)
      if (t.Same(outputs[j].Target)) return option + " and " + std::string(outputs[j].Option) + " name the same file";
    for (const auto& [name, file] : scratch)
      if (t.Same(file))
        return option + " names " + std::string(name) + ", a file the show writes and deletes in the current directory";
    if (recording) {
      if (t.Same(record)) return option + " names the --record directory";
      if (record.Holds(t) && Recorder::IsRecordingName(t.Name)) return option + " names a file of the --record directory";
    }
    for (const Stream& stream : Streams) {
      struct stat st {};
      if (t.Exists && ::fstat(stream.Fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == t.Device &&
          st.st_ino == t.Inode)
        return option + " names the file the " + std::string(stream.Says) + " goes to; the two would mix";
    }
  }
  return {};
}

}  // namespace host
