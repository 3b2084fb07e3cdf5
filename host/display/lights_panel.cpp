#include "host/display/lights_panel.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/bios.h"
#include "platform/fonts.h"

namespace host {
namespace {

constexpr std::uint32_t PanelColour = 0x161618;
constexpr std::uint32_t EdgeColour = 0x2C2C30;
constexpr std::uint32_t LitColour = 0x2EE63C;
constexpr std::uint32_t UnlitColour = 0x464646;
constexpr std::uint32_t LabelColour = 0x9A9AA0;
// Smaller, a light is a speck no one tells lit from unlit.
constexpr int MinimumLed = 3;

struct Light {
  std::uint8_t Bit;
  std::string_view Label;
};
// In a keyboard's order, left to right.
constexpr std::array<Light, 3> Lights = {{
    {pc::kbflag::NumLock, "Num Lock"},
    {pc::kbflag::CapsLock, "Caps Lock"},
    {pc::kbflag::ScrollLock, "Scroll Lock"},
}};

// Writes only inside the strip, so that a narrow window clips the panel.
struct Canvas {
  std::uint32_t* Pixels;
  int Pitch, Width, Height;

  void Fill(int x, int y, int w, int h, std::uint32_t colour) const {
    const int x0 = std::max(x, 0), x1 = std::min(x + w, Width);
    const int y0 = std::max(y, 0), y1 = std::min(y + h, Height);
    if (x0 >= x1) return;
    for (int row = y0; row < y1; ++row)
      std::fill(Pixels + std::ptrdiff_t{row} * Pitch + x0, Pixels + std::ptrdiff_t{row} * Pitch + x1, colour);
  }
};

// Where the LEDs and labels go in a strip `height` pixels tall.
struct Layout {
  int K;                    // the scale: the font's 8 dots in a strip of 24
  int Led, Gap, Spacing, Margin;
  bool Labels;

  Layout(int height, bool labels) : K(std::max(1, height / 24)), Labels(labels) {
    // Alone, larger; in a strip too low for the smallest, as large as it takes.
    Led = labels ? 7 * K : std::max(1, std::min(std::max(7 * K, height * 2 / 5), height - K - 1));
    Gap = 4 * K;
    Spacing = labels ? 16 * K : Led;
    Margin = labels ? 10 * K : Led;
  }

  int Width() const {
    int total = 0;
    for (const Light& light : Lights) total += Led + Spacing + (Labels ? Gap + int(light.Label.size()) * 8 * K : 0);
    return total - Spacing;
  }
};

}  // namespace

bool LightsLabelsFit(int width, int height, int minLabelHeight) {
  const Layout layout(height, true);
  return 8 * layout.K >= minLabelHeight && 9 * layout.K <= height && layout.Width() <= width;
}

bool LightsFit(int width, int height) {
  const Layout layout(height, false);
  return layout.Led >= MinimumLed && layout.Width() <= width;
}

void DrawLightsPanel(std::uint32_t* pixels, int pitch, int width, int height, std::uint8_t flags, bool labels) {
  const Canvas canvas{pixels, pitch, width, height};
  canvas.Fill(0, 0, width, height, PanelColour);
  const Layout layout(height, labels);
  const int k = layout.K, led = layout.Led;
  canvas.Fill(0, 0, width, k, EdgeColour);

  const int total = layout.Width();
  // At the right, where a keyboard has them; centred when the strip is narrow.
  int x = width - layout.Margin - total;
  if (x < layout.Margin) x = (width - total) / 2;

  const int ledTop = (height + k - led) / 2;
  const int labelTop = (height + k - 8 * k) / 2;
  for (const Light& light : Lights) {
    const std::uint32_t colour = (flags & light.Bit) != 0 ? LitColour : UnlitColour;
    // A round LED: pixel centres within the radius, in doubled coordinates.
    for (int dy = 0; dy < led; ++dy)
      for (int dx = 0; dx < led; ++dx) {
        const int ex = 2 * dx + 1 - led, ey = 2 * dy + 1 - led;
        if (ex * ex + ey * ey <= led * led) canvas.Fill(x + dx, ledTop + dy, 1, 1, colour);
      }
    x += led;
    if (labels) {
      x += layout.Gap;
      for (const char c : light.Label) {
        const auto glyph = static_cast<std::size_t>(static_cast<unsigned char>(c)) * 8;
        for (int row = 0; row < 8; ++row) {
          const std::uint8_t bits = pc::Font8x8[glyph + std::size_t(row)];
          for (int column = 0; column < 8; ++column)
            if ((bits & (0x80 >> column)) != 0) canvas.Fill(x + column * k, labelTop + row * k, k, k, LabelColour);
        }
        x += 8 * k;
      }
    }
    x += layout.Spacing;
  }
}

}  // namespace host
