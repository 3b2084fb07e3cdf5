#pragma once
// --record DIR: every displayed frame as DIR/frame-NNNNNN.png and one line
// of DIR/frames.tsv with the video mode, the three lock bits of the BIOS
// keyboard flags and the FM driver's status byte.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/display/frame.h"
#include "host/files/fd.h"
#include "host/files/output_lock.h"

namespace host {

struct FrameFacts {
  std::uint8_t Mode = 0x03;
  std::uint8_t Lights = 0;                   // the lock lights, kbflag bits
  std::optional<std::uint8_t> FmStatus;      // none without a resident driver
};

class Recorder {
 public:
  static constexpr const char* Header = "frame\tmode\tnum\tcaps\tscroll\tfm_status\n";

  Recorder() = default;
  ~Recorder();  // what Open made and Settle did not keep is removed
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Whether DIR can take this run's recording: a new directory (made with
  // its parents), an empty one, or one that holds an earlier recording and
  // nothing else but the files in `alsoWritten`, this run's other outputs;
  // and takes DIR's lock, so that one show at a time records there.
  // Touches nothing.
  bool Check(const std::string& dir, std::span<const std::string> alsoWritten, std::string& error);
  // Makes the directory and starts frames.tsv. In place of an earlier
  // recording the frames go to a hidden directory beside DIR
  // (.DIR.vorlax-XXXXXX) until the end, so that the earlier one stays whole
  // if this one fails.
  bool Open(std::string& error);
  // After the first failure the recording stops; every frame it holds is
  // whole and has its line. Error() says why.
  bool Write(std::uint64_t frame, const Frame& picture, const FrameFacts& facts);
  // At the end, once this run's other outputs are in place: every file
  // synced to the disk, then a recording made beside an earlier one takes
  // its place in one step when complete (the two directories exchanged,
  // this run's other outputs in DIR going with it), and what was the
  // earlier one is removed; an incomplete one is removed and the earlier
  // kept. Returns whether this run's recording is in DIR; `error` is a line
  // to tell: why not when it should have been, or what went wrong after.
  bool Settle(std::string& error);

  // The directory Open is to make (absolute), when Check found none.
  const std::string& MadeAt() const { return madeAt_; }
  const std::string& Error() const { return error_; }
  std::uint64_t Frames() const { return frames_; }  // recorded whole
  static std::string PngName(std::uint64_t frame);  // frame-000001.png
  // frames.tsv or a frame-NNNNNN.png: a name the recorder writes.
  static bool IsRecordingName(std::string_view name);
  static std::string TsvLine(std::uint64_t frame, const FrameFacts& facts);

 private:
  enum class Mode { New, Into, Replace };  // a directory made, an empty one, beside an earlier recording
  static std::string NamedDir(const std::string& dir);
  bool CheckEarlier(std::span<const std::string> alsoWritten, std::string& error);
  std::string StrayOf(const std::string& name) const;
  bool Lock(std::string& error);
  bool SyncAll(std::string& failed);
  bool Exchange(std::string& error);
  int MoveAside(std::string& aside);
  void Discard();
  void Forget();

  std::string dir_;   // as the user named it
  Mode mode_ = Mode::New;
  Fd parent_;         // the directory DIR is in, once it exists
  std::string name_;  // DIR's name there
  Fd target_;         // DIR, when it exists: the earlier recording's
  std::uint32_t targetMode_ = 0;
  std::uint32_t targetOwner_ = 0, targetGroup_ = 0;
  Fd writeTo_;         // DIR, or the hidden directory beside it
  std::string stage_;  // the hidden directory's name
  std::string madeAt_;
  std::vector<std::string> made_;  // parent directories Open made, deepest last
  bool madeDir_ = false;           // DIR itself
  std::vector<std::string> earlier_;  // the earlier recording's files
  std::vector<std::string> others_;   // this run's other outputs in DIR
  std::vector<std::string> strays_;   // their temporaries a killed run left there
  std::vector<std::uint64_t> written_;
  Fd tsv_;
  bool tsvMade_ = false;
  std::uint64_t tsvBytes_ = 0;
  std::uint64_t frames_ = 0;
  std::string error_;
  OutputLock lock_;
};

}  // namespace host
