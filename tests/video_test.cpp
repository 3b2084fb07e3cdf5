// --video through the `vorlax` binary, headless, read back with FFmpeg's own
// demuxers and decoders: every display frame once at the VGA's rate, the
// last screen held after the program with its sound going on, the picture
// with the lights strip beneath, the song in the sound; and the progress
// line a terminal gets during long headless work.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "host/cli/options.h"
#include "tests/support.h"

namespace {
using testing_support::Outcome;
using testing_support::Lines;
using testing_support::ReadAll;
namespace fs = std::filesystem;

constexpr double FrameSeconds = 14368000000.0 / 1007.0 / 1e9;

// What a player finds in the file.
struct Decoded {
  std::string VideoCodec, AudioCodec;
  int Width = 0, Height = 0;
  std::vector<double> FrameTimes;  // seconds, in the order shown
  std::vector<std::uint8_t> LastLuma;  // the last frame's brightness, Width a row
  std::vector<float> Sound;            // of full scale
  int SampleRate = 0;
  double SoundSeconds() const { return SampleRate > 0 ? double(Sound.size()) / SampleRate : 0; }
  // The root mean square of the sound from `from` seconds to `to`.
  double Rms(double from, double to) const {
    const auto at = [&](double t) { return std::min(Sound.size(), std::size_t(std::max(0.0, t) * SampleRate)); };
    double squares = 0;
    for (std::size_t i = at(from); i < at(to); ++i) squares += double(Sound[i]) * double(Sound[i]);
    return at(to) > at(from) ? std::sqrt(squares / double(at(to) - at(from))) : 0;
  }
};

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Decodes every frame of both streams; empty codec names when it can't.
Decoded Decode(const fs::path& path) {
  av_log_set_level(AV_LOG_QUIET);  // the decoders' remarks on priming samples
  Decoded d;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return d;
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return d;
  std::vector<std::unique_ptr<AVCodecContext, CodecFreer>> decoders(format->nb_streams);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* par = format->streams[i]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) continue;
    decoders[i].reset(avcodec_alloc_context3(codec));
    if (avcodec_parameters_to_context(decoders[i].get(), par) < 0 ||
        avcodec_open2(decoders[i].get(), codec, nullptr) < 0) {
      decoders[i].reset();
      continue;
    }
    (par->codec_type == AVMEDIA_TYPE_VIDEO ? d.VideoCodec : d.AudioCodec) = codec->name;
  }
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  auto take = [&](unsigned stream) {
    AVCodecContext* c = decoders[stream].get();
    while (avcodec_receive_frame(c, frame.get()) >= 0) {
      if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
        d.Width = frame->width;
        d.Height = frame->height;
        d.FrameTimes.push_back(double(frame->best_effort_timestamp) * av_q2d(format->streams[stream]->time_base));
        d.LastLuma.resize(std::size_t(d.Width) * std::size_t(d.Height));
        for (int y = 0; y < d.Height; ++y)
          std::copy_n(frame->data[0] + std::ptrdiff_t{y} * frame->linesize[0], d.Width,
                      d.LastLuma.begin() + std::ptrdiff_t{y} * d.Width);
      } else if (frame->format == AV_SAMPLE_FMT_FLTP || frame->format == AV_SAMPLE_FMT_FLT) {
        const auto* v = reinterpret_cast<const float*>(frame->data[0]);
        d.Sound.insert(d.Sound.end(), v, v + frame->nb_samples);
        d.SampleRate = frame->sample_rate;
      }
    }
  };
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    const auto stream = unsigned(packet->stream_index);
    if (stream < decoders.size() && decoders[stream] && avcodec_send_packet(decoders[stream].get(), packet.get()) >= 0)
      take(stream);
    av_packet_unref(packet.get());
  }
  for (unsigned i = 0; i < decoders.size(); ++i)
    if (decoders[i] && avcodec_send_packet(decoders[i].get(), nullptr) >= 0) take(i);
  return d;
}

class VideoRun : public testing_support::ProgramRun {
 protected:
  Outcome Run(const std::string& args) { return Shell("'" VORLAX_BINARY "' " + args); }

};

TEST_F(VideoRun, EveryFrameOnceAtTheVgaRateThenTheLastScreenHeldWithItsSound) {
  struct Case {
    std::string File, VideoCodec, AudioCodec;
    double TimeStep;  // the container's timestamp resolution
    std::string Hold;  // --hold, or the default
    double HoldSeconds;
  };
  const Case cases[] = {
      {"show.mp4", "h264", "aac", 1.0 / 125875, "", 5.0},
      {"show.webm", "vp9", "opus", 0.001, "--hold 1.5", 1.5},
      {"none.mp4", "h264", "aac", 1.0 / 125875, "--hold=0", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    // The driver is resident: the song plays from the start. A break ends
    // the program while its notes still sound, so their release is held too.
    const Outcome o = Run("--headless --press 300:ctrl-c --record rec --wav show.wav --video " + c.File + " " + c.Hold);
    ASSERT_EQ(o.Status, 255) << o.Err;
    EXPECT_EQ(o.Err, "") << "no progress line off a terminal, nothing from the libraries";
    const std::size_t frames = Lines(ReadAll(dir / "rec" / "frames.tsv")).size() - 1;
    ASSERT_GT(frames, 300u);
    // The program ended where the WAV file does.
    const double end = double(fs::file_size(dir / "show.wav") - 44) / 2 / 44100;

    const Decoded d = Decode(dir / c.File);
    EXPECT_EQ(d.VideoCodec, c.VideoCodec);
    EXPECT_EQ(d.AudioCodec, c.AudioCodec);
    EXPECT_EQ(d.Width, 1440);
    EXPECT_EQ(d.Height, 1080);
    ASSERT_GE(d.FrameTimes.size(), frames) << "every frame the recording has, once";
    for (std::size_t i = 0; i < d.FrameTimes.size(); ++i)
      ASSERT_NEAR(d.FrameTimes[i], double(i) * FrameSeconds, c.TimeStep) << "frame " << i + 1;
    // The last screen stays for the hold, and the sound lasts as long as the
    // pictures: the notes' release, then silence.
    const double shown = double(d.FrameTimes.size()) * FrameSeconds;
    if (c.HoldSeconds == 0) {
      EXPECT_EQ(d.FrameTimes.size(), frames);
      EXPECT_GT(d.SoundSeconds(), shown - 1.5 * FrameSeconds);
    } else {
      EXPECT_NEAR(shown, end + c.HoldSeconds, FrameSeconds);
      EXPECT_GT(d.SoundSeconds(), shown - 0.005);
      EXPECT_GT(d.Rms(end, end + 0.05), 1e-3) << "the release goes on after the program";
      EXPECT_LT(d.Rms(shown - 0.5, shown), 1e-4) << "then silence";
    }
    EXPECT_LT(d.SoundSeconds(), shown + 0.025);
    EXPECT_GT(d.Rms(0, end), 0.01) << "the song plays";

    // The last screen: the credits' text above the lights strip, the strip
    // as wide as the picture, black bars around both.
    const auto luma = [&](int x, int y) { return int(d.LastLuma[std::size_t(y) * 1440 + std::size_t(x)]); };
    const int stripRow = 36 + 960 + 24;
    EXPECT_NEAR(luma(200, stripRow), 35, 4) << "the strip's panel";
    for (const auto& [x, y] : {std::pair{40, 500}, std::pair{1400, 500}, std::pair{720, 10}, std::pair{720, 1070},
                               std::pair{40, stripRow}})
      EXPECT_NEAR(luma(x, y), 16, 3) << "a bar at " << x << "," << y;
    fs::remove_all(dir / "rec");
  }
}

TEST_F(VideoRun, TwoRunsMakeTheSameBytes) {
  for (const char* file : {"show.mp4", "show.webm"}) {
    for (const char* name : {"one", "two"}) {
      const Outcome o = Run("--headless --press 60 --video " + std::string(name) + file);
      ASSERT_EQ(o.Status, 0) << o.Err;
    }
    const std::string one = ReadAll(dir / ("one" + std::string(file)));
    EXPECT_GT(one.size(), 10'000u);
    EXPECT_TRUE(one == ReadAll(dir / ("two" + std::string(file)))) << file;
  }
}

TEST_F(VideoRun, AFileThatCannotBeWrittenIsToldOnceAsFileWhy) {
  struct Case {
    std::string Command;
    int Status;
    std::string Says;
  };
  const Case cases[] = {
      {"'" VORLAX_BINARY "' --headless --press 10 --video show.avi", host::UsageExitCode,
       "vorlax: show.avi: --video makes .mp4 or .webm files\n"},
      {"'" VORLAX_BINARY "' --headless --press 10 --video none/show.mp4", 1,
       "vorlax: none/show.mp4: cannot create: No such file or directory\n"},
      // 200 KiB: the show's scratch files fit, the video does not.
      {"bash -c 'ulimit -f 200 && exec \"$0\" --headless --press 300 --video show.webm' '" VORLAX_BINARY "'", 1,
       "vorlax: show.webm: cannot write: File too large; the unfinished file is removed; the show itself ended "
       "with status 0\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = Shell(c.Command);
    EXPECT_EQ(o.Status, c.Status) << c.Command;
    EXPECT_EQ(o.Err, c.Says) << c.Command;
  }
  EXPECT_FALSE(fs::exists(dir / "show.avi"));
  EXPECT_FALSE(fs::exists(dir / "show.webm"));
}

// `text` as a pattern that matches it alone.
std::string Pattern(const std::filesystem::path& text) {
  return std::regex_replace(text.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// FFmpeg is loaded for a video only, through the module beside the program
// (or where it is installed):
// where it or a library of FFmpeg's can't be loaded, one line says what and
// what to do, with status 1, and nothing is touched; the advice to install
// FFmpeg's libraries only where one of them is missing, and no wait on a
// module that is a FIFO.
TEST_F(VideoRun, AModuleOrLibraryThatCannotBeLoadedIsOneLineAndTouchesNothing) {
  const std::string module = ReadAll(VORLAX_VIDEO_MODULE_FILE);
  // The module's own name for FFmpeg's codec library, libavcodec.so.N.
  const std::smatch soname = [&] {
    std::smatch m;
    std::regex_search(module, m, std::regex("libavcodec\\.so\\.([0-9]+)"));
    return m;
  }();
  ASSERT_FALSE(soname.empty()) << "the module names no libavcodec";
  // A module whose libavcodec is named so that no system has it (the same
  // length, so the file stays whole).
  std::string lacking = module;
  const std::string gone = "libavcodec.so." + std::string(soname[1].length(), 'x');
  for (std::size_t at; (at = lacking.find(soname[0].str())) != std::string::npos;) lacking.replace(at, gone.size(), gone);
  // The packages named are the libraries' own, libavcodec59 for libavcodec.so.59.
  const std::string packages = "libavcodec" + soname[1].str() +
                               " libavformat[0-9]+ libswscale[0-9]+ libswresample[0-9]+ libavutil[0-9]+\n";
  const std::string rebuild = "; " + Pattern(VORLAX_VIDEO_BROKEN) + "\n";
  // A copy of the program beside what each case puts in the module's place.
  const bool root = ::geteuid() == 0;
  struct Case {
    std::string Name;
    std::string Setup;   // shell lines in its directory, with the program there
    std::string Says;    // the line, as a pattern, after "vorlax: "
    std::string Prefix = {};  // what the program runs under
  };
  const Case cases[] = {
      // Neither beside the program nor where it is installed, found from it.
      {"alone", "",
       "--video needs the video module vorlax-video.so, which is neither beside the program \\(.*/alone\\) nor "
       "where it is installed \\(" + Pattern((dir / "alone" / VORLAX_VIDEO_MODULE_FROM_PROGRAM).lexically_normal()) +
           "\\): " + Pattern(VORLAX_VIDEO_MISSING) + "\n"},
      {"lacking", "cp ../lacking.so vorlax-video.so",
       "--video needs FFmpeg's libraries, and " + gone + " is missing: apt-get install " + packages},
      {"empty", ": > vorlax-video.so", "--video: the video module .*/empty/vorlax-video.so is empty" + rebuild},
      {"text", "echo 'not a library' > vorlax-video.so",
       "--video: the video module .*/text/vorlax-video.so is not a shared library \\(no ELF file\\)" + rebuild},
      {"directory", "mkdir vorlax-video.so",
       "--video: the video module .*/directory/vorlax-video.so is a directory, not a regular file" + rebuild},
      {"fifo", "mkfifo vorlax-video.so",
       "--video: the video module .*/fifo/vorlax-video.so is a FIFO \\(named pipe\\), not a regular file" + rebuild},
      {"cut", "head -c 200 ../module.so > vorlax-video.so",
       "--video: the video module .*/cut/vorlax-video.so cannot be loaded \\(.*\\)" + rebuild},
      // A library of FFmpeg's that is there but no library.
      {"broken", "cp ../module.so vorlax-video.so && mkdir lib && echo junk > lib/" + soname[0].str(),
       "--video: .*" + soname[0].str() + ", a library the video module needs, cannot be loaded \\(.*\\)\n",
       "env LD_LIBRARY_PATH=lib"},
      // Root reads any file: another user is the one who may not.
      {"unreadable", "cp ../module.so vorlax-video.so && chmod 000 vorlax-video.so",
       "--video: the video module .*/unreadable/vorlax-video.so cannot be read \\(Permission denied\\)" + rebuild,
       root ? "setpriv --reuid=nobody --regid=nogroup --clear-groups" : ""},
  };
  std::ofstream(dir / "lacking.so", std::ios::binary) << lacking;
  std::ofstream(dir / "module.so", std::ios::binary) << module;
  fs::permissions(dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::create_directories(dir / c.Name);
    fs::copy_file(VORLAX_BINARY, dir / c.Name / "vorlax");
    ASSERT_EQ(Shell("(cd " + c.Name + (c.Setup.empty() ? "" : " && " + c.Setup) + ")").Status, 0);
    const Outcome o = Shell("(cd " + c.Name + " && " + c.Prefix + " timeout -s KILL 30 ./vorlax --headless --press 10 "
                            "--record rec --wav show.wav --video show.mp4)");
    EXPECT_EQ(o.Status, 1);
    EXPECT_TRUE(std::regex_match(o.Err, std::regex("vorlax: " + c.Says))) << o.Err;
    for (const char* file : {"rec", "show.wav", "show.mp4", "ZUVO~~~~.CMF"})
      EXPECT_FALSE(fs::exists(dir / c.Name / file)) << file;
    EXPECT_TRUE(testing_support::OutputBeingWritten(dir / c.Name / "show.mp4").empty());
  }
}

TEST_F(VideoRun, OnATerminalAProgressLineIsRewrittenInPlaceAndClearedAtTheEnd) {
  // The show with no key runs until stopped; it is stopped once the line shows.
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    ::execl(VORLAX_BINARY, VORLAX_BINARY, "--headless", "--no-sound", static_cast<char*>(nullptr));
    ::_exit(121);
  }
  std::string seen;
  bool stopped = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (char buffer[4096];;) {
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the program has closed its side
    seen.append(buffer, std::size_t(n));
    if (!stopped && (seen.find("real time\r") != std::string::npos || std::chrono::steady_clock::now() > deadline)) {
      ::kill(pid, SIGTERM);
      stopped = true;
    }
  }
  ::close(terminal);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 255) << seen;
  const std::size_t line = seen.rfind("\033[Kvorlax: ");
  ASSERT_NE(line, std::string::npos) << seen;
  const std::string last = seen.substr(line);
  EXPECT_NE(last.find(" frames, "), std::string::npos) << last;
  EXPECT_NE(last.find(" s of show, "), std::string::npos) << last;
  EXPECT_TRUE(last.ends_with("x real time\r\033[K")) << "cleared at the end: " << last;
}

}  // namespace
