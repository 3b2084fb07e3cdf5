#include "host/video/video_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "host/video/video_picture.h"
#include "platform/clock.h"
#include "platform/sound.h"

namespace host {
namespace {

// One display frame, 14368000000/1007 ns, in lowest terms of a second.
constexpr AVRational FramePeriod{1796, 125875};
static_assert(pc::FrameNumerator * FramePeriod.den ==
              std::int64_t{FramePeriod.num} * pc::FrameDenominator * 1'000'000'000);

struct Container {
  VideoContainer Kind;
  const char* Muxer;
  const char* VideoCodec;
  const char* AudioCodec;
  int SampleRate;  // Opus takes 48 kHz only
  // The encoders' own settings: quick enough for the window to keep up, and
  // the picture's hard edges survive them.
  const char* VideoSettings;
  int AudioBitRate;
  // The sound encoder's priming samples: MP4 keeps them before time 0 (an
  // edit list); WebM has no time before 0 and gives their length in its
  // header instead, so there the sound's timestamps begin after them, or
  // the muxer would move the picture later to make room.
  bool PrimingInHeader;
};

constexpr Container Containers[] = {
    {VideoContainer::Mp4, "mp4", "libx264", "aac", int{pc::SampleRate}, "preset=veryfast:crf=18", 128'000, false},
    {VideoContainer::WebM, "webm", "libvpx-vp9", "libopus", 48000, "deadline=realtime:cpu-used=8:crf=30", 96'000, true},
};

const Container* ContainerOf(std::string_view path) {
  const VideoContainer kind = VideoContainerOf(path);
  for (const Container& c : Containers)
    if (c.Kind == kind) return &c;
  return nullptr;
}

// The muxer writes through the file's own descriptor: the temporary file the
// output was made as, with no name to be looked up again.
struct FileIo {
  int Fd = -1;
  int Error = 0;  // the first failed write's; every write after it fails too

#if LIBAVFORMAT_VERSION_MAJOR >= 61
  static int Write(void* opaque, const std::uint8_t* data, int size) {
#else
  static int Write(void* opaque, std::uint8_t* data, int size) {
#endif
    auto& io = *static_cast<FileIo*>(opaque);
    for (int done = 0; done < size && io.Error == 0;) {
      const ssize_t n = ::write(io.Fd, data + done, std::size_t(size - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) io.Error = n < 0 ? errno : ENOSPC;
      else done += int(n);
    }
    return io.Error != 0 ? AVERROR(io.Error) : size;
  }

  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    const auto& io = *static_cast<const FileIo*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) {
      struct stat st {};
      return ::fstat(io.Fd, &st) == 0 ? std::int64_t{st.st_size} : AVERROR(errno);
    }
    const off_t at = ::lseek(io.Fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : std::int64_t{at};
  }
};

std::string Why(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct Encoder {
  const Container* kind = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* pending = nullptr;  // converted samples short of a whole encoder frame
  AVFrame* picture = nullptr;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  VideoPicture shown;
  std::vector<std::uint8_t> converted;
  std::int64_t soundPts = 0;
  const char* failing = "";  // what the step that failed was doing
  FileIo io;
  std::int64_t pictures = 0;   // video packets given to the muxer: a file without one plays nothing
  bool (*atOnce)() = nullptr;  // the end must come now
  bool failed = false;         // nothing more is encoded

  ~Encoder() {
    av_packet_free(&packet);
    av_frame_free(&sound);
    av_frame_free(&picture);
    if (pending != nullptr) av_audio_fifo_free(pending);
    swr_free(&resampler);
    avcodec_free_context(&audio);
    avcodec_free_context(&video);
    if (format != nullptr) {
      if (format->pb != nullptr) av_freep(&format->pb->buffer);
      avio_context_free(&format->pb);
      avformat_free_context(format);
    }
  }

  int OpenFile(int fd) {
    constexpr int BufferBytes = 1 << 16;
    io.Fd = fd;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(BufferBytes));
    if (buffer == nullptr) return Step(AVERROR(ENOMEM), "cannot start");
    format->pb = avio_alloc_context(buffer, BufferBytes, 1, &io, nullptr, FileIo::Write, FileIo::Seek);
    if (format->pb == nullptr) {
      av_free(buffer);
      return Step(AVERROR(ENOMEM), "cannot start");
    }
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    return 0;
  }

  int Step(int code, const char* what) {
    if (code < 0) failing = what;
    return code;
  }

  // An encoder with the settings every stream shares, and its stream.
  int OpenStream(AVCodecContext* codec, const AVCodec* encoder, const char* settings, AVStream*& stream) {
    if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    int rc = av_dict_parse_string(&options, settings, "=", ":", 0);
    if (rc >= 0) rc = avcodec_open2(codec, encoder, &options);
    av_dict_free(&options);
    if (rc < 0) return Step(rc, "cannot start the encoder");
    stream = avformat_new_stream(format, nullptr);
    if (stream == nullptr) return Step(AVERROR(ENOMEM), "cannot start the encoder");
    stream->time_base = codec->time_base;
    return Step(avcodec_parameters_from_context(stream->codecpar, codec), "cannot start the encoder");
  }

  int OpenVideo() {
    const AVCodec* encoder = avcodec_find_encoder_by_name(kind->VideoCodec);
    if (encoder == nullptr) return Step(AVERROR_ENCODER_NOT_FOUND, kind->VideoCodec);
    video = avcodec_alloc_context3(encoder);
    if (video == nullptr) return Step(AVERROR(ENOMEM), "cannot start the encoder");
    video->width = VideoPicture::Width;
    video->height = VideoPicture::Height;
    video->sample_aspect_ratio = {1, 1};
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = FramePeriod;
    video->framerate = av_inv_q(FramePeriod);
    // Told as VideoPicture converts the picture, so that players show the
    // palette's colours as they are.
    video->color_range = AVCOL_RANGE_MPEG;
    video->colorspace = AVCOL_SPC_BT709;
    video->color_primaries = AVCOL_PRI_BT709;
    video->color_trc = AVCOL_TRC_BT709;
    // A fixed number of threads (x264's output depends on it): the same
    // show makes the same file on any machine.
    video->thread_count = 2;
    const int rc = OpenStream(video, encoder, kind->VideoSettings, videoStream);
    if (rc < 0) return rc;
    videoStream->avg_frame_rate = video->framerate;

    picture = av_frame_alloc();
    if (picture == nullptr) return Step(AVERROR(ENOMEM), "cannot start the converter");
    picture->format = video->pix_fmt;
    picture->width = VideoPicture::Width;
    picture->height = VideoPicture::Height;
    picture->color_range = video->color_range;
    picture->colorspace = video->colorspace;
    if (const int got = av_frame_get_buffer(picture, 0); got < 0) return Step(got, "cannot start the converter");
    return shown.Open(picture) ? 0 : Step(AVERROR(ENOMEM), "cannot start the converter");
  }

  int OpenAudio() {
    const AVCodec* encoder = avcodec_find_encoder_by_name(kind->AudioCodec);
    if (encoder == nullptr) return Step(AVERROR_ENCODER_NOT_FOUND, kind->AudioCodec);
    audio = avcodec_alloc_context3(encoder);
    if (audio == nullptr) return Step(AVERROR(ENOMEM), "cannot start the encoder");
    audio->sample_fmt = encoder->sample_fmts != nullptr ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    audio->sample_rate = kind->SampleRate;
    audio->time_base = {1, kind->SampleRate};
    audio->bit_rate = kind->AudioBitRate;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;  // the resampler takes it unconst
    int rc = av_channel_layout_copy(&audio->ch_layout, &mono);
    if (rc < 0) return Step(rc, "cannot start the encoder");
    rc = OpenStream(audio, encoder, "", audioStream);
    if (rc < 0) return rc;

    rc = swr_alloc_set_opts2(&resampler, &audio->ch_layout, audio->sample_fmt, audio->sample_rate, &mono,
                             AV_SAMPLE_FMT_S16, int{pc::SampleRate}, 0, nullptr);
    if (rc >= 0) rc = swr_init(resampler);
    if (rc < 0) return Step(rc, "cannot start the resampler");
    const int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
    pending = av_audio_fifo_alloc(audio->sample_fmt, 1, frameSize);
    sound = av_frame_alloc();
    if (pending == nullptr || sound == nullptr) return Step(AVERROR(ENOMEM), "cannot start the resampler");
    sound->format = audio->sample_fmt;
    sound->sample_rate = audio->sample_rate;
    sound->nb_samples = frameSize;
    rc = av_channel_layout_copy(&sound->ch_layout, &mono);
    if (rc >= 0) rc = av_frame_get_buffer(sound, 0);
    return Step(rc, "cannot start the resampler");
  }

  // Every packet the encoder has ready, into the file in time order; one at
  // a time, so that a second stop signal cuts the encoders' last flush short.
  int Drain(AVCodecContext* codec, AVStream* stream) {
    for (;;) {
      if (atOnce()) return 0;
      int rc = avcodec_receive_packet(codec, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
      if (rc < 0) return Step(rc, "cannot encode");
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      pictures += stream == videoStream;
      rc = av_interleaved_write_frame(format, packet);
      if (rc < 0) return Step(rc, "cannot write");
    }
  }

  int Encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
    const int rc = avcodec_send_frame(codec, frame);
    if (rc < 0) return Step(rc, "cannot encode");
    return Drain(codec, stream);
  }

  // `count` samples of those pending as one encoder frame.
  int EncodeSound(int count) {
    sound->nb_samples = audio->frame_size > 0 ? audio->frame_size : count;
    int rc = av_frame_make_writable(sound);
    if (rc < 0) return Step(rc, "cannot encode");
    const int got = av_audio_fifo_read(pending, reinterpret_cast<void**>(sound->data), count);
    if (got < 0) return Step(got, "cannot encode");
    const bool shortLast = (audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    if (got < sound->nb_samples && !shortLast) {
      av_samples_set_silence(sound->data, got, sound->nb_samples - got, 1, audio->sample_fmt);
    } else {
      sound->nb_samples = got;
    }
    sound->pts = soundPts + (kind->PrimingInHeader ? audio->initial_padding : 0);
    soundPts += sound->nb_samples;
    return Encode(audio, audioStream, sound);
  }

  // Resamples `count` samples (none: what the resampler still holds) and
  // encodes every whole frame of them.
  int Convert(const std::int16_t* samples, int count) {
    const int room = swr_get_out_samples(resampler, count);
    if (room < 0) return Step(room, "cannot resample");
    converted.resize(std::size_t(room) * std::size_t(av_get_bytes_per_sample(audio->sample_fmt)) + 64);
    std::uint8_t* out[1] = {converted.data()};
    const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(samples)};
    const int got = swr_convert(resampler, out, room, samples != nullptr ? in : nullptr, count);
    if (got < 0) return Step(got, "cannot resample");
    int rc = av_audio_fifo_write(pending, reinterpret_cast<void**>(out), got);
    if (rc < 0) return Step(rc, "cannot resample");
    const int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
    while (rc >= 0 && av_audio_fifo_size(pending) >= frameSize) rc = EncodeSound(frameSize);
    return rc;
  }
};

class VideoWriter final : public VideoOutput {
 public:
  VideoWriter() = default;
  ~VideoWriter() override {
    if (encoder_) Close();
  }
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  bool Open(int fd, const std::string& name, bool (*atOnce)()) override;
  bool WriteFrame(std::uint64_t frame, const Frame& picture, std::uint8_t lights) override;
  bool WriteSound(std::span<const std::int16_t> samples) override;
  bool Close() override;

  const std::string& Error() const override { return error_; }
  bool Whole() const override { return whole_; }

 private:
  bool Fail(const std::string& what, int code);

  std::unique_ptr<Encoder> encoder_;
  std::string name_;
  std::string error_;
  bool whole_ = false;
};

bool VideoWriter::Fail(const std::string& what, int code) {
  if (error_.empty()) error_ = name_ + ": " + what + ": " + Why(code);
  if (encoder_) encoder_->failed = true;
  return false;
}

bool VideoWriter::Open(int fd, const std::string& name, bool (*atOnce)()) {
  encoder_.reset();
  name_ = name;
  error_.clear();
  whole_ = false;
  const Container* kind = ContainerOf(name);
  if (kind == nullptr) {
    error_ = VideoPathProblem(name);
    return false;
  }
  // The libraries' own chatter stays out of the console; a failure is told
  // once, as FILE: WHY.
  av_log_set_level(AV_LOG_QUIET);
  encoder_ = std::make_unique<Encoder>();
  Encoder& e = *encoder_;
  // A file whose streams never started has nothing to complete.
  auto notStarted = [&](const char* what, int code) {
    Fail(what, code);
    encoder_.reset();
    return false;
  };
  e.kind = kind;
  e.atOnce = atOnce;
  int rc = e.Step(avformat_alloc_output_context2(&e.format, nullptr, kind->Muxer, nullptr), "cannot start");
  if (rc < 0) return notStarted(e.failing, rc);
  // No random identifiers or version strings: the same show makes the same bytes.
  e.format->flags |= AVFMT_FLAG_BITEXACT;
  e.packet = av_packet_alloc();
  if (e.packet == nullptr) return notStarted("cannot start", AVERROR(ENOMEM));
  if ((rc = e.OpenFile(fd)) < 0 || (rc = e.OpenVideo()) < 0 || (rc = e.OpenAudio()) < 0) return notStarted(e.failing, rc);
  if ((rc = avformat_write_header(e.format, nullptr)) < 0) return notStarted("cannot write", rc);
  return true;
}

bool VideoWriter::WriteFrame(std::uint64_t frame, const Frame& picture, std::uint8_t lights) {
  if (!encoder_ || encoder_->failed) return false;
  Encoder& e = *encoder_;
  // The encoder may still hold the last picture: a copy of it is changed.
  int rc = av_frame_make_writable(e.picture);
  if (rc < 0) return Fail("cannot encode", rc);
  e.shown.Convert(picture, lights, e.picture);
  e.picture->pts = static_cast<std::int64_t>(frame) - 1;
  if ((rc = e.Encode(e.video, e.videoStream, e.picture)) < 0) return Fail(e.failing, rc);
  return true;
}

bool VideoWriter::WriteSound(std::span<const std::int16_t> samples) {
  if (!encoder_ || encoder_->failed) return false;
  Encoder& e = *encoder_;
  // In pieces the resampler's int count holds, however long the span.
  constexpr std::size_t Piece = 1 << 16;
  for (std::size_t at = 0; at < samples.size(); at += Piece) {
    const int n = static_cast<int>(std::min(Piece, samples.size() - at));
    if (const int rc = e.Convert(samples.data() + at, n); rc < 0) return Fail(e.failing, rc);
  }
  return true;
}

bool VideoWriter::Close() {
  if (!encoder_) return error_.empty();
  Encoder& e = *encoder_;
  int rc = 0;
  // What the encoders hold: the last of the sound, and the pictures x264
  // looks ahead over. Dropped when the end must come at once (a second stop
  // signal); the file is still completed with every packet it was given.
  if (!e.failed && !e.atOnce()) {
    rc = e.Convert(nullptr, 0);
    while (rc >= 0 && av_audio_fifo_size(e.pending) > 0) rc = e.EncodeSound(av_audio_fifo_size(e.pending));
    if (rc >= 0) rc = e.Encode(e.audio, e.audioStream, nullptr);
    if (rc >= 0) rc = e.Encode(e.video, e.videoStream, nullptr);
    if (rc < 0) Fail(e.failing, rc);
  }
  // A file whose writes failed has no room for its index: it cannot be made
  // whole. One whose encoder failed still can.
  if (e.io.Error == 0) {
    rc = e.Step(av_write_trailer(e.format), "cannot write");
    if (rc >= 0) {
      avio_flush(e.format->pb);
      if (e.format->pb->error < 0) rc = e.Step(e.format->pb->error, "cannot write");
    }
    if (rc < 0) Fail(e.failing, rc);
    // Stopped at once before the encoder gave its first picture: no player plays it.
    if (e.pictures == 0 && error_.empty()) error_ = name_ + ": the show was stopped before its first frame was encoded";
    whole_ = e.io.Error == 0 && rc >= 0 && e.pictures > 0;
  }
  encoder_.reset();
  return error_.empty();
}

}  // namespace

std::unique_ptr<VideoOutput> MakeVideoWriter() { return std::make_unique<VideoWriter>(); }

}  // namespace host

const host::VideoMaker vorlax_video_maker = host::MakeVideoWriter;
