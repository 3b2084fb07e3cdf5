#include "host/display/scaler.h"

#include <algorithm>
#include <cstring>

namespace host {
namespace {

constexpr std::uint32_t Pack(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
}

// (256 - w) parts of a and w parts of b, each channel; both 0x00RRGGBB.
inline std::uint32_t Blend(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  const std::uint32_t v = 256 - w;
  const std::uint32_t rb = ((a & 0xFF00FF) * v + (b & 0xFF00FF) * w) >> 8;
  const std::uint32_t g = ((a & 0x00FF00) * v + (b & 0x00FF00) * w) >> 8;
  return (rb & 0xFF00FF) | (g & 0x00FF00);
}

// `bytes` of out as (256 - w) parts of a and w parts of b, each: for XRGB
// rows the same as Blend on each pixel, in steps of 32 bytes the compiler
// turns into vector instructions. Both parts together stay within 255 * 256,
// so 16 bits hold them. On x86-64 a second build of it for AVX2, twice as
// wide, is picked at load time where the processor has it.
#if defined(__x86_64__) && defined(__ELF__) && !defined(__EMSCRIPTEN__)
__attribute__((target_clones("avx2", "default")))
#endif
void BlendBytes(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, std::uint8_t* __restrict out,
                std::size_t bytes, std::uint16_t w) {
  const auto v = static_cast<std::uint16_t>(256 - w);
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32)
    for (std::size_t j = 0; j < 32; ++j)
      out[i + j] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(a[i + j] * v + b[i + j] * w) >> 8);
  for (; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(a[i] * v + b[i] * w) >> 8);
}

}  // namespace

std::pair<int, int> FitPicture(ScaleMode mode, int sourceWidth, int sourceHeight, int width, int height) {
  if (width <= 0 || height <= 0) return {0, 0};
  if (mode == ScaleMode::Integer) {
    const int k = std::min(width / sourceWidth, height / sourceHeight);
    if (k >= 1) return {sourceWidth * k, sourceHeight * k};
    // Smaller than the source itself: shown as the other modes would.
  }
  if (std::int64_t{width} * 3 <= std::int64_t{height} * 4) return {width, std::max(1, width * 3 / 4)};
  return {std::max(1, height * 4 / 3), height};
}

void Scaler::Axis::Build(ScaleMode mode, int source, int target) {
  const auto n = static_cast<std::size_t>(target);
  First.assign(n, 0);
  Second.assign(n, 0);
  Weight.assign(n, 0);
  if (mode != ScaleMode::Sharp) {
    for (int u = 0; u < target; ++u)
      First[std::size_t(u)] = Second[std::size_t(u)] =
          static_cast<std::uint16_t>((2LL * u + 1) * source / (2LL * target));
    return;
  }
  // Whole multiples first: `prescaled` positions of k each...
  const int k = std::max(1, target / source);
  const std::int64_t prescaled = std::int64_t{source} * k;
  for (int u = 0; u < target; ++u) {
    // ... then the centre of target pixel u in them, in 1/256ths.
    std::int64_t p = (2LL * u + 1) * prescaled * 256 / (2LL * target) - 128;
    p = std::clamp<std::int64_t>(p, 0, (prescaled - 1) * 256);
    const std::int64_t i0 = p >> 8;
    const std::int64_t i1 = std::min(i0 + 1, prescaled - 1);
    const auto first = static_cast<std::uint16_t>(i0 / k);
    const auto second = static_cast<std::uint16_t>(i1 / k);
    First[std::size_t(u)] = first;
    Second[std::size_t(u)] = second;
    Weight[std::size_t(u)] = first == second ? 0 : static_cast<std::uint16_t>(p & 0xFF);
    if (Weight[std::size_t(u)] == 0) Second[std::size_t(u)] = first;  // a copy: one source row
  }
}

void Scaler::Configure(ScaleMode mode, int sourceWidth, int sourceHeight, int targetWidth, int targetHeight) {
  if (mode == mode_ && sourceWidth == sourceWidth_ && sourceHeight == sourceHeight_ &&
      targetWidth == targetWidth_ && targetHeight == targetHeight_)
    return;
  mode_ = mode;
  sourceWidth_ = sourceWidth;
  sourceHeight_ = sourceHeight;
  targetWidth_ = targetWidth;
  targetHeight_ = targetHeight;
  Axis columns;
  columns.Build(mode, sourceWidth, targetWidth);
  const auto sw = std::size_t(std::max(sourceWidth, 0));
  columnBegin_.assign(sw + 1, static_cast<std::uint16_t>(std::max(targetWidth, 0)));
  columnCopies_.assign(sw, 0);
  columnWeight_ = columns.Weight;
  // Target columns run left to right through the source: those of one
  // source column first copy it, then blend it with the next.
  for (std::size_t x = columns.First.size(); x-- > 0;) columnBegin_[columns.First[x]] = static_cast<std::uint16_t>(x);
  for (std::size_t c = sw; c-- > 0;) columnBegin_[c] = std::min(columnBegin_[c], columnBegin_[c + 1]);
  for (std::size_t x = 0; x < columns.First.size(); ++x)
    if (columns.Weight[x] == 0 && x == std::size_t(columnBegin_[columns.First[x]] + columnCopies_[columns.First[x]]))
      ++columnCopies_[columns.First[x]];
  wholeAcross_ = 0;
  if (sw > 0 && targetWidth % int(sw) == 0 &&
      std::all_of(columnCopies_.begin(), columnCopies_.end(), [&](std::uint16_t k) { return k == targetWidth / int(sw); }))
    wholeAcross_ = targetWidth / int(sw);
  rows_.Build(mode, sourceHeight, targetHeight);
  rowCache_.assign(2 * std::size_t(std::max(targetWidth, 0)), 0);
  sourceRow_.assign(std::size_t(std::max(sourceWidth, 0)), 0);
}

const std::uint32_t* Scaler::Row(const Frame& frame, int sourceRow) {
  const auto w = std::size_t(targetWidth_);
  for (int slot = 0; slot < 2; ++slot)
    if (cachedRow_[slot] == sourceRow) {
      nextSlot_ = 1 - slot;  // keep this one for the next row's blend
      return rowCache_.data() + std::size_t(slot) * w;
    }
  const int slot = nextSlot_;
  nextSlot_ = 1 - slot;
  cachedRow_[slot] = sourceRow;
  std::uint32_t* out = rowCache_.data() + std::size_t(slot) * w;
  const auto sw = std::size_t(sourceWidth_);
  // Whole multiples of an indexed row across (the window's first size):
  // each pixel's colour k times, no blends.
  if (wholeAcross_ > 0 && frame.Format == Frame::Kind::Indexed) {
    const std::uint8_t* p = frame.Pixels.data() + std::size_t(sourceRow) * sw;
    const std::uint32_t* colours = colours_.data();
    if (wholeAcross_ == 2) {
      for (std::size_t x = 0; x < sw; ++x) out[2 * x] = out[2 * x + 1] = colours[p[x]];
    } else {
      const auto k = std::size_t(wholeAcross_);
      for (std::size_t x = 0; x < sw; ++x) std::fill_n(out + k * x, k, colours[p[x]]);
    }
    return out;
  }
  // The source row as XRGB first, so that the stretch below only picks.
  std::uint32_t* const in = sourceRow_.data();
  if (frame.Format == Frame::Kind::Indexed) {
    const std::uint8_t* p = frame.Pixels.data() + std::size_t(sourceRow) * sw;
    for (std::size_t x = 0; x < sw; ++x) in[x] = colours_[p[x]];
  } else {
    const std::uint8_t* p = frame.Pixels.data() + std::size_t(sourceRow) * sw * 3;
    for (std::size_t x = 0; x < sw; ++x, p += 3) in[x] = Pack(p[0], p[1], p[2]);
  }
  // Along runs of one colour (black, mostly, around the scroller's dots):
  // all their columns are that colour, blends between them included.
  const std::uint16_t* begin = columnBegin_.data();
  const std::uint16_t* copies = columnCopies_.data();
  for (std::size_t c = 0; c < sw;) {
    const std::uint32_t colour = in[c];
    std::size_t last = c;
    while (last + 1 < sw && in[last + 1] == colour) ++last;
    const std::size_t blends = std::size_t(begin[last]) + copies[last];
    std::fill(out + begin[c], out + blends, colour);
    if (last + 1 < sw) {
      const std::uint32_t next = in[last + 1];
      for (std::size_t x = blends; x < begin[last + 1]; ++x) out[x] = Blend(colour, next, columnWeight_[x]);
    }
    c = last + 1;
  }
  return out;
}

void Scaler::Render(const Frame& frame, int firstRow, int endRow, std::uint32_t* out, int pitch) {
  if (frame.Width != sourceWidth_ || frame.Height != sourceHeight_ || targetWidth_ <= 0) return;
  if (frame.Format == Frame::Kind::Indexed) {
    colours_.resize(256);
    for (std::size_t i = 0; i < 256; ++i)
      colours_[i] = Pack(frame.Palette[i].Red, frame.Palette[i].Green, frame.Palette[i].Blue);
  }
  cachedRow_[0] = cachedRow_[1] = -1;
  const auto w = std::size_t(targetWidth_);
  firstRow = std::max(firstRow, 0);
  endRow = std::min(endRow, targetHeight_);
  for (int y = firstRow; y < endRow; ++y) {
    std::uint32_t* line = out + std::ptrdiff_t{y - firstRow} * pitch;
    const auto at = std::size_t(y);
    const std::uint32_t* a = Row(frame, rows_.First[at]);
    const std::uint16_t weight = rows_.Weight[at];
    if (weight == 0) {
      std::memcpy(line, a, w * sizeof(std::uint32_t));
      continue;
    }
    const std::uint32_t* b = Row(frame, rows_.Second[at]);
    BlendBytes(reinterpret_cast<const std::uint8_t*>(a), reinterpret_cast<const std::uint8_t*>(b),
               reinterpret_cast<std::uint8_t*>(line), w * sizeof(std::uint32_t), weight);
  }
}

std::pair<int, int> Scaler::TargetRows(int firstSource, int lastSource) const {
  // Both source rows of each target row only grow down the picture.
  const auto& low = rows_.First;
  const auto& high = rows_.Second;
  const auto first = std::lower_bound(high.begin(), high.end(), firstSource) - high.begin();
  const auto end = std::upper_bound(low.begin(), low.end(), lastSource) - low.begin();
  return first < end ? std::pair{int(first), int(end)} : std::pair{0, 0};
}

}  // namespace host
