// --video through the `vorlax` binary, headless, read back with FFmpeg's own
// demuxers and decoders: every display frame once at the VGA's rate, the
// picture's size, the song in the sound; and the progress line a terminal
// gets during long headless work.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
  double SoundSeconds = 0;
  double SoundRms = 0;  // of full scale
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
  double squares = 0;
  std::int64_t samples = 0;
  int sampleRate = 0;
  auto take = [&](unsigned stream) {
    AVCodecContext* c = decoders[stream].get();
    while (avcodec_receive_frame(c, frame.get()) >= 0) {
      if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
        d.Width = frame->width;
        d.Height = frame->height;
        d.FrameTimes.push_back(double(frame->best_effort_timestamp) * av_q2d(format->streams[stream]->time_base));
      } else if (frame->format == AV_SAMPLE_FMT_FLTP || frame->format == AV_SAMPLE_FMT_FLT) {
        const auto* v = reinterpret_cast<const float*>(frame->data[0]);
        for (int s = 0; s < frame->nb_samples; ++s) squares += double(v[s]) * double(v[s]);
        samples += frame->nb_samples;
        sampleRate = frame->sample_rate;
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
  if (samples > 0) {
    d.SoundSeconds = double(samples) / sampleRate;
    d.SoundRms = std::sqrt(squares / double(samples));
  }
  return d;
}

class VideoRun : public testing_support::ProgramRun {
 protected:
  Outcome Run(const std::string& args) { return Shell("'" VORLAX_BINARY "' " + args); }

};

TEST_F(VideoRun, EveryFrameOnceAtTheVgaRateWithTheSongInTheSound) {
  struct Case {
    std::string File, VideoCodec, AudioCodec;
    double TimeStep;  // the container's timestamp resolution
  };
  const Case cases[] = {
      {"show.mp4", "h264", "aac", 1.0 / 125875},
      {"show.webm", "vp9", "opus", 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    // The driver is resident: the song plays from the start.
    const Outcome o = Run("--headless --press 300 --record rec --video " + c.File);
    ASSERT_EQ(o.Status, 0) << o.Err;
    EXPECT_EQ(o.Err, "") << "no progress line off a terminal, nothing from the libraries";
    const std::size_t frames = Lines(ReadAll(dir / "rec" / "frames.tsv")).size() - 1;
    ASSERT_GT(frames, 300u);

    const Decoded d = Decode(dir / c.File);
    EXPECT_EQ(d.VideoCodec, c.VideoCodec);
    EXPECT_EQ(d.AudioCodec, c.AudioCodec);
    EXPECT_EQ(d.Width, 1280);
    EXPECT_EQ(d.Height, 960);
    ASSERT_EQ(d.FrameTimes.size(), frames) << "every frame the recording has, once";
    for (std::size_t i = 0; i < frames; ++i)
      ASSERT_NEAR(d.FrameTimes[i], double(i) * FrameSeconds, c.TimeStep) << "frame " << i + 1;
    // The sound lasts as long as the show ran: up to its end within the last frame.
    const double shown = double(frames) * FrameSeconds;
    EXPECT_GT(d.SoundSeconds, shown - 1.5 * FrameSeconds);
    EXPECT_LT(d.SoundSeconds, shown + 0.025);
    EXPECT_GT(d.SoundRms, 0.01) << "the song plays";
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

// FFmpeg is loaded for a video only, through the module beside the program
// (or where it is installed):
// where it or a library of FFmpeg's can't be loaded, one line says what and
// what to install, with status 1, and nothing is touched.
TEST_F(VideoRun, AModuleOrLibraryThatCannotBeLoadedIsOneLineAndTouchesNothing) {
  const std::string module = ReadAll(VORLAX_VIDEO_MODULE_FILE);
  // The module's own name for FFmpeg's codec library, libavcodec.so.N.
  const std::smatch soname = [&] {
    std::smatch m;
    std::regex_search(module, m, std::regex("libavcodec\\.so\\.([0-9]+)"));
    return m;
  }();
  ASSERT_FALSE(soname.empty()) << "the module names no libavcodec";
  // A copy of the program alone, then with a module whose libavcodec is
  // named so that no system has it (the same length, so the file stays whole).
  fs::create_directories(dir / "alone");
  fs::copy_file(VORLAX_BINARY, dir / "alone/vorlax");
  fs::create_directories(dir / "lacking");
  fs::copy_file(VORLAX_BINARY, dir / "lacking/vorlax");
  std::string lacking = module;
  const std::string gone = "libavcodec.so." + std::string(soname[1].length(), 'x');
  for (std::size_t at; (at = lacking.find(soname[0].str())) != std::string::npos;) lacking.replace(at, gone.size(), gone);
  {
    std::ofstream out(dir / "lacking/vorlax-video.so", std::ios::binary);
    out << lacking;
  }
  // The packages named are the libraries' own, libavcodec59 for libavcodec.so.59.
  const std::string packages = "libavcodec" + soname[1].str() +
                               " libavformat[0-9]+ libswscale[0-9]+ libswresample[0-9]+ libavutil[0-9]+\n";
  struct Case {
    std::string Program;
    std::string Says;
    std::string ThenPattern;  // what follows it
  };
  const Case cases[] = {
      {"alone/vorlax",
       "vorlax: --video needs the video module vorlax-video.so, which is neither beside the program (" +
           (dir / "alone").string() + ") nor where it is installed (" +
           (dir / "alone" / VORLAX_VIDEO_MODULE_FROM_PROGRAM).lexically_normal().string() + "): " VORLAX_VIDEO_MISSING
           "\n",
       ""},
      {"lacking/vorlax", "vorlax: --video needs FFmpeg's libraries, and " + gone + " is missing: apt-get install ",
       packages},
  };
  for (const Case& c : cases) {
    const Outcome o = Shell("./" + c.Program + " --headless --press 10 --record rec --wav show.wav --video show.mp4");
    EXPECT_EQ(o.Status, 1) << c.Program;
    EXPECT_TRUE(o.Err.starts_with(c.Says) && std::regex_match(o.Err.substr(std::min(o.Err.size(), c.Says.size())),
                                                               std::regex(c.ThenPattern)))
        << o.Err;
    for (const char* file : {"rec", "show.wav", "show.mp4", "ZUVO~~~~.CMF"}) EXPECT_FALSE(fs::exists(dir / file)) << file;
    EXPECT_TRUE(testing_support::OutputBeingWritten(dir / "show.mp4").empty());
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
