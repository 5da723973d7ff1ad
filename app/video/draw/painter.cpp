/*
 * Builds a Painter once per video and then paints each frame from it. make picks the colour
 * scheme, the layout and the key geometry, and renders everything that stays still into buffers
 * held in the Painter: the background with its photo or octave lines, the title band, the bottom
 * credit rows and the end card. scene copies the background, draws the falling notes and the
 * keyboard, pastes the band with a fade below it, draws the progress bar and pastes the bottom
 * rows, so the order of those steps decides what covers what. scene only reads the Painter's state
 * and writes nothing back to it.
 */
#include "app/video/draw/painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/video/backdrop/backdrop.h"
#include "app/video/backdrop/blur.h"
#include "app/video/backdrop/upright.h"
#include "app/video/draw/icons.h"
#include "app/video/imaging_files.h"
#include "base/convert.h"

namespace fretverra::video::draw {

namespace {

// Splits 0xRRGGBB into its three bytes; each cast keeps the low 8 bits of its shift, so 0x123456
// gives {0x12, 0x34, 0x56}.
constexpr Colour hex(uint32_t v) {
  return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// One row per theme, indexed by ThemeName's value modulo 3, each holding ROLES colours in Role
// order; the three rows line up with GLOW_STRENGTH and LOWEST_BRIGHTNESS.
constexpr std::array<std::array<Colour, ROLES>, 3> SCHEMES = {{
    {hex(0x0F1115), hex(0x1E222A), hex(0x2A2F3A), hex(0x0F1115), hex(0xE8EAEE), hex(0x181A20),
     hex(0xFF9614), hex(0x3CD25A), hex(0x4696FF), hex(0xE9EBF0), hex(0xA4ABB8), hex(0x2A2F3A),
     hex(0x4696FF), hex(0x4696FF), hex(0x4696FF)},
    {hex(0x15110F), hex(0x261F1B), hex(0x3A2F28), hex(0x15110F), hex(0xB9AB99), hex(0x1C1613),
     hex(0xFF7A59), hex(0xFFC24B), hex(0xF4F1EA), hex(0xF4F1EA), hex(0xB9AB9C), hex(0x3A2F28),
     hex(0xFFC24B), hex(0xFFC24B), hex(0xFF7A59)},
    {hex(0xE9ECF0), hex(0xD3D8DF), hex(0x3A3F4A), hex(0x5F6672), hex(0xFFFFFF), hex(0x1F2228),
     hex(0xC25A00), hex(0x138A3A), hex(0x1F5AD6), hex(0x111418), hex(0x4B5260), hex(0xCFD4DC),
     hex(0x1F5AD6), hex(0x1F5AD6), hex(0x1F5AD6)},
}};
// Per theme, the end card's glow alpha scale and the note brightness at velocity 0, in the same
// theme order as SCHEMES.
constexpr double GLOW_STRENGTH[3] = {0.16, 0.14, 0.10};
constexpr double LOWEST_BRIGHTNESS[3] = {0.55, 0.55, 0.75};

// Rounding helpers: even breaks ties toward the even integer, away breaks them away from zero, and
// each result is converted to long by sat_cast.
long even(double v) { return verra::sat_cast<long>(verra::round_half_even(v)); }
long away(double v) { return verra::sat_cast<long>(verra::round_half_away(v)); }

// Reports a broken internal rule on stderr and aborts; used for conditions the callers must
// guarantee, such as the frame size in scene.
[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "internal error: %s\n", what);
  std::abort();
}

// The photo, cover-scaled, cropped at the look's position and laid over the background colour
// into rows band_rows .. hit − 1 of the background.
verra::Result<void> draw_photo(Painter& p, const imaging::Imaging& imaging) {
  // Only called when look.picture is set. The target area is the full width over rows band_rows up
  // to hit, which in TALL is 1080 × (1500 − 312) = 1080 × 1188.
  const std::filesystem::path& path = *p.look.picture;
  const FrameLayout& L = p.layout;
  const Colour bg = p.colors[BACKGROUND];
  const uint32_t aw = L.width, ah = static_cast<uint32_t>(L.hit) - L.band_rows;
  verra::Result<backdrop::Opened> opened = backdrop::open(imaging, path);
  if (!opened) return verra::err(opened.error());
  // An odd transform value swaps the displayed width and height before the scale is worked out.
  const bool turned = (opened->transform & 1) != 0;
  const double dw = turned ? opened->height : opened->width;
  const double dh = turned ? opened->width : opened->height;
  // Cover scaling: the larger ratio fills the area in both directions and overflows in one. A 4000
  // × 3000 photo into 1080 × 1188 gives s = max(0.27, 0.396) = 0.396, so 1584 × 1188; the max with
  // aw and ah keeps rounding from falling one pixel short.
  const double s = std::max(aw / dw, ah / dh);
  const uint32_t sw = std::max<uint32_t>(aw, static_cast<uint32_t>(away(dw * s)));
  const uint32_t sh = std::max<uint32_t>(ah, static_cast<uint32_t>(away(dh * s)));
  double pos = p.look.picture_position;
  pos = std::isnan(pos) ? 0.5 : std::clamp(pos, 0.0, 1.0);
  // The surplus is cut by the clamped position, with NaN taken as the middle: sw = 1584 and pos
  // 0.5 give xo = 252 columns cut from the left, while the axis with no surplus gets 0.
  const uint32_t xo = static_cast<uint32_t>(away((sw - aw) * pos));
  const uint32_t yo = static_cast<uint32_t>(away((sh - ah) * pos));
  verra::Result<backdrop::Rgba> pixels = backdrop::upright_scaled(*opened, sw, sh, xo, yo, aw, ah);
  // A failed scale is reported with the photo's unreadable message, not the scaler's own error.
  if (!pixels) return verra::err(backdrop::unreadable(path));
  std::vector<uint8_t> rgb = backdrop::over(*pixels, bg);
  if (p.look.picture_look == PictureLook::Blurred) {
    // The blur radius grows with the area: max(1080, 1188) / 64 = 18 in TALL. Each of the three
    // rounds runs once along rows (stride 3) and once down columns (stride aw × 3).
    const std::size_t radius = std::max<std::size_t>(2, std::max(aw, ah) / 64);
    for (int round = 0; round < 3; ++round) {
      backdrop::blur(rgb.data(), aw, ah, std::size_t(aw) * 3, 3, radius);
      backdrop::blur(rgb.data(), ah, aw, 3, std::size_t(aw) * 3, radius);
    }
  }
  // Dimmed and Blurred both move each byte halfway toward the background channel, rounding up: 200
  // over a channel of 20 gives (200 + 20 + 1) / 2 = 110.
  if (p.look.picture_look != PictureLook::AsIs) {
    for (std::size_t i = 0; i < rgb.size(); ++i) {
      rgb[i] = static_cast<uint8_t>((rgb[i] + bg[i % 3] + 1) / 2);
    }
  }
  // The copy starts at row band_rows and holds ah rows, so it fills rows up to hit − 1.
  std::memcpy(&p.background.data[std::size_t(L.band_rows) * L.width * 3], rgb.data(), rgb.size());
  return {};
}

// Paints the end card onto p.card, which must already hold the background colour: a glow first,
// then the optional icon, then three centred lines of text over them.
void draw_card(Painter& p) {
  const FrameLayout& L = p.layout;
  Picture& card = p.card;
  const Colour glow = p.colors[GLOW];
  // The glow: 60 flat rings, strongest in the middle.
  uint8_t alpha[61];
  // alpha[q] falls from strongest at ring 1 to 0 at ring 60 (1 − 60/60 = 0); with strength 0.16,
  // ring 1 gets round((59/60)^1.5 × 0.16 × 255) = 40. Index 0 is never read because q is at least
  // 1.
  for (int q = 1; q <= 60; ++q) {
    alpha[q] = static_cast<uint8_t>(even(std::pow(1.0 - q / 60.0, 1.5) * p.glow_strength * 255.0));
  }
  for (uint32_t y = 0; y < L.height; ++y) {
    const double dy = (y - L.glow_y) / L.glow_ry;
    for (uint32_t x = 0; x < L.width; ++x) {
      const double dx = (x - L.glow_x) / L.glow_rx;
      const double d = std::sqrt(dx * dx + dy * dy);
      // d is the elliptical distance from (glow_x, glow_y) in units of the two radii, and the ring
      // is ceil(60 d), so pixels with d above 1 are skipped and the centre uses ring 1.
      const double q = std::max(1.0, std::ceil(60.0 * d));
      if (q > 60.0) continue;
      const unsigned a = alpha[static_cast<int>(q)];
      if (a == 0) continue;
      uint8_t* px = &card.data[(std::size_t(y) * L.width + x) * 3];
      for (int c = 0; c < 3; ++c) px[c] = mix255(a, glow[c], px[c]);
    }
  }
  const std::string& credit = p.look.credit;
  // The name is the credit without a leading "Made with ", because the card draws that phrase on
  // its own line above it.
  const std::string name = credit.rfind("Made with ", 0) == 0 ? credit.substr(10) : credit;
  // The built-in icon is drawn only for this one program name; icon_pixels stops the program if
  // the icon is missing or does not decode.
  if (name.find("ScoreVerra") != std::string::npos) {
    const uint32_t n = L.icon_size;
    const std::vector<uint8_t> icon = icon_pixels("scoreverra", n);
    // The icon is centred across the width: (1080 − 150) × 0.5 = 465 in TALL. Rows and columns
    // that fall outside the card are skipped.
    const long left = even((L.width - n) * 0.5);
    for (uint32_t y = 0; y < n; ++y) {
      const long cy = long(L.icon_top) + y;
      if (cy < 0 || cy >= long(L.height)) continue;
      for (uint32_t x = 0; x < n; ++x) {
        const long cx = left + x;
        if (cx < 0 || cx >= long(L.width)) continue;
        const uint8_t* s = &icon[(std::size_t(y) * n + x) * 4];
        uint8_t* d = &card.data[(std::size_t(cy) * L.width + cx) * 3];
        // Straight-alpha blend rounded to nearest: icon alpha 255 copies the icon pixel, 0 keeps
        // the card pixel.
        for (int c = 0; c < 3; ++c)
          d[c] = static_cast<uint8_t>((s[c] * s[3] + d[c] * (255 - s[3]) + 127) / 255);
      }
    }
  }
  const double middle = L.width * 0.5;
  p.fonts.draw(card.data, L.width, "Made with", false, L.made_size, middle, L.made_base, true,
               p.colors[SECOND_LINE]);
  // The name is fitted between the margins, starting at name_start and going no smaller than
  // name_min; fit returns the text to draw and the size to draw it at.
  const auto [fitted, size] =
      p.fonts.fit(name, true, L.name_start, L.name_min, static_cast<float>(L.width - 2 * L.margin));
  p.fonts.draw(card.data, L.width, fitted, true, size, middle, L.name_base, true, p.colors[TITLE]);
  p.fonts.draw(card.data, L.width, MAKER_ADDRESS, true, L.end_address_size, middle,
               L.end_address_base, true, p.colors[ADDRESS]);
}

}  // namespace

// Modulo 3 folds any theme value into the table, the same fold make uses.
const std::array<Colour, ROLES>& scheme_colours(ThemeName theme) {
  return SCHEMES[static_cast<std::size_t>(theme) % 3];
}

Painter::Painter(song::Song s, Look l, text::Fonts f)
    : song(std::move(s)), look(std::move(l)), fonts(std::move(f)) {}

// Uses the system imaging service to open the background photo.
verra::Result<Painter> Painter::make(song::Song song, Look look) {
  return make(std::move(song), std::move(look), system_imaging());
}

verra::Result<Painter> Painter::make(song::Song song, Look look, const imaging::Imaging& imaging) {
  Painter p(std::move(song), std::move(look), text::Fonts::make());
  // The colours, glow strength and brightness floor all come from one theme index; landscape picks
  // WIDE over TALL.
  const std::size_t scheme = static_cast<std::size_t>(p.look.theme) % 3;
  p.colors = SCHEMES[scheme];
  p.glow_strength = GLOW_STRENGTH[scheme];
  p.lowest_brightness = LOWEST_BRIGHTNESS[scheme];
  p.layout = p.look.landscape ? WIDE : TALL;
  const FrameLayout& L = p.layout;
  const Colour bg = p.colors[BACKGROUND];

  // The keyboard: white keys side by side, black keys straddling their neighbours.
  unsigned whites = 0;
  // Keys are limited to the song's range and below 128 so that keys[k] stays inside its 128
  // entries; with no white keys, w is 0 and every key gets width 0.
  for (unsigned k = p.song.lowest; k <= p.song.highest && k < 128; ++k) whites += !is_black(k);
  const double w = whites > 0 ? static_cast<double>(L.width) / whites : 0.0;
  unsigned i = 0;
  for (unsigned k = p.song.lowest; k <= p.song.highest && k < 128; ++k) {
    if (!is_black(k)) {
      p.keys[k] = {i * w, w};
      ++i;
    } else if (k > 0) {
      // A black key starts 0.68 of a white width into the white key below it and is 0.64 wide, so
      // it straddles their boundary. With w = 20 and a white key at 100, the black key covers
      // 113.6 to 126.4. A black lowest key reads the zeroed keys[k − 1] and so starts at 0.
      p.keys[k] = {p.keys[k - 1].first + 0.68 * w, 0.64 * w};
    }
  }
  // Pixels per second: the fall from fall_top to the hit line takes look_ahead seconds, so (1500 −
  // 300) / 2.6 ≈ 461.5 in TALL.
  p.speed = (L.hit - L.fall_top) / L.look_ahead;

  p.background = Picture::make(L.width, L.height, bg);
  if (p.look.picture) {
    // A photo failure is the only error make returns.
    if (verra::Result<void> ok = draw_photo(p, imaging); !ok) return verra::err(ok.error());
  } else {
    // Without a photo, a 2-pixel line (columns c − 1 and c) runs from fall_top to the hit line at
    // the left edge of every key divisible by 12 that lies above the lowest key.
    const long first = std::max(0L, even(L.fall_top)), last = even(L.hit);
    for (unsigned k = p.song.lowest + 1u; k <= p.song.highest && k < 128; ++k) {
      if (k % 12 != 0) continue;
      const long c = even(p.keys[k].first);
      p.background.fill(c - 1, first, c, last, p.colors[OCTAVE_LINES]);
    }
  }

  // Text width leaves out both margins: 1080 − 2 × 72 = 936 in TALL.
  const float text_width = static_cast<float>(L.width - 2 * L.margin);
  // The band is rendered once at band_rows height and only its bytes are kept; scene pastes them
  // from row 0.
  Picture band = Picture::make(L.width, L.band_rows, bg);
  const auto [title, title_size] =
      p.fonts.fit(p.look.title, true, L.title_start, L.title_min, text_width);
  p.fonts.draw(band.data, L.width, title, true, title_size, L.margin, L.title_base, false,
               p.colors[TITLE]);
  // The second line uses second_size as both its start and its minimum, so fit never draws it
  // below that size.
  if (!p.look.second_line.empty()) {
    const auto [second, second_size] =
        p.fonts.fit(p.look.second_line, false, L.second_size, L.second_size, text_width);
    p.fonts.draw(band.data, L.width, second, false, second_size, L.margin, L.second_base, false,
                 p.colors[SECOND_LINE]);
  }
  p.band = std::move(band.data);

  // The bottom strip is drawn on a full-height picture so the layout's absolute baselines apply;
  // only the rows from bottom_first on are kept.
  Picture bottom = Picture::make(L.width, L.height, bg);
  if (p.look.tag) {
    if (!L.one_line) {
      p.fonts.draw(bottom.data, L.width, p.look.credit, false, L.credit_size, L.width * 0.5,
                   L.credit_base, true, p.colors[SECOND_LINE]);
      p.fonts.draw(bottom.data, L.width, MAKER_ADDRESS, true, L.address_size, L.width * 0.5,
                   L.address_base, true, p.colors[ADDRESS]);
    } else {
      // On one line, the credit with a separator and the address are measured, the pair is
      // centred, and the address starts where the credit's width ends.
      const std::string first = p.look.credit + "  \xC2\xB7  ";
      const double a = p.fonts.width(first, false, L.credit_size);
      const double b = p.fonts.width(MAKER_ADDRESS, true, L.address_size);
      const double x = (L.width - (a + b)) * 0.5;
      p.fonts.draw(bottom.data, L.width, first, false, L.credit_size, x, L.credit_base, false,
                   p.colors[SECOND_LINE]);
      p.fonts.draw(bottom.data, L.width, MAKER_ADDRESS, true, L.address_size, x + a, L.address_base,
                   false, p.colors[ADDRESS]);
    }
  }
  p.bottom.assign(bottom.data.begin() + std::ptrdiff_t(L.bottom_first) * L.width * 3,
                  bottom.data.end());

  p.card = Picture::make(L.width, L.height, bg);
  draw_card(p);
  return p;
}

// A look-wide note colour wins. Otherwise channels 10 and 11 get their own roles only when the
// song sets part_channels, and every other note gets OTHER_NOTES.
Colour Painter::note_colour(const song::Note& note) const {
  if (look.note_color) return *look.note_color;
  if (song.part_channels && note.channel == 10) return colors[CHANNEL_10];
  if (song.part_channels && note.channel == 11) return colors[CHANNEL_11];
  return colors[OTHER_NOTES];
}

void Painter::scene(double t, Picture& frame) const {
  const FrameLayout& L = layout;
  // A frame of any other size aborts, because the copies below write the full layout size.
  if (frame.width != L.width || frame.height != L.height ||
      frame.data.size() != std::size_t(L.width) * L.height * 3) {
    fault("a frame has the video's size");
  }
  const Colour bg = colors[BACKGROUND];
  // Starting each frame from the prepared background covers every pixel, so no clearing is needed.
  std::memcpy(frame.data.data(), background.data.data(), frame.data.size());

  std::array<std::optional<Colour>, 128> lit{};
  for (const song::Note& n : song.notes) {
    // A note sounding at t lights its key, and a later note on the same key overwrites an earlier
    // one; key & 127 keeps the index in range.
    if (n.start <= t && t < n.end) lit[n.key & 127] = note_colour(n);
    // Notes are drawn from look_ahead seconds before their start until 0.05 s after their end, and
    // only inside the keyboard's range.
    if (t - 0.05 > n.end || n.start > t + L.look_ahead || n.key < song.lowest ||
        n.key > song.highest) {
      continue;
    }
    // The note's end sits (end − t) × speed above the hit line and its start (start − t) × speed
    // above it. With speed 461.5, a note from t + 1 to t + 1.5 spans y 807.7 to 1038.5. The top is
    // held at fall_top − 40 and the bottom at the hit line, so sounding notes stop at the keys.
    const double top = std::max(L.hit - (n.end - t) * speed, L.fall_top - 40.0);
    const double bottom = std::min(L.hit - (n.start - t) * speed, L.hit);
    if (!(top < bottom)) continue;
    Colour c = note_colour(n);
    // Without a fixed colour, velocity moves the colour toward the background: f runs from
    // lowest_brightness at velocity 0 to 1 at 127, so velocity 64 under 0.55 gives 0.55 + 64 ×
    // 0.45 / 127 ≈ 0.777.
    if (!look.note_color) {
      const double f = n.velocity * (1.0 - lowest_brightness) / 127.0 + lowest_brightness;
      for (int k = 0; k < 3; ++k) c[k] = static_cast<uint8_t>(even(bg[k] + (c[k] - bg[k]) * f));
    }
    const auto [x, width] = keys[n.key];
    frame.rounded(x + 2, top, x + width - 2, bottom, 6, c);
  }

  // The keyboard runs from the hit line down keys_height rows, with 4 rows of HIT_LINE just above
  // it and 3 rows just below.
  const long top = even(L.hit), base = even(L.hit + L.keys_height);
  const long right = long(L.width) - 1;
  frame.fill(0, top, right, base, colors[KEYBOARD_BED]);
  frame.fill(0, top - 4, right, top - 1, colors[HIT_LINE]);
  frame.fill(0, base + 1, right, base + 3, colors[HIT_LINE]);
  // White keys are drawn in the first pass and black keys in the second so that black keys lie on
  // top; black keys reach 0.62 of the keyboard height, and lit keys take their note's colour.
  for (int pass = 0; pass < 2; ++pass) {
    for (unsigned k = song.lowest; k <= song.highest && k < 128; ++k) {
      const bool black = is_black(k);
      if (black != (pass == 1)) continue;
      const auto [x, width] = keys[k];
      if (!black) {
        frame.fill(even(x) + 1, top, even(x + width) - 2, base, lit[k].value_or(colors[WHITE_KEY]));
      } else {
        frame.fill(even(x), top, even(x + width), top + even(0.62 * L.keys_height),
                   lit[k].value_or(colors[BLACK_KEY]));
      }
    }
  }

  // The band is pasted after the notes so it hides their tops above band_rows. The rows up to
  // fade_end then blend from the background colour toward the picture: in TALL, row 356 uses alpha
  // round(44 × 255 / 88) = 128.
  std::memcpy(frame.data.data(), band.data(), band.size());
  for (uint32_t r = L.band_rows; r < L.fade_end && r < L.height; ++r) {
    const unsigned a = static_cast<unsigned>(
        even(static_cast<double>(L.fade_end - r) * 255.0 / (L.fade_end - L.band_rows)));
    uint8_t* row = &frame.data[std::size_t(r) * L.width * 3];
    for (uint32_t x = 0; x < L.width; ++x, row += 3) {
      for (int c = 0; c < 3; ++c) row[c] = mix255(a, bg[c], row[c]);
    }
  }

  if (look.progress_bar) {
    frame.rounded(L.margin, L.bar_top, L.width - L.margin, L.bar_bottom, 3, colors[BAR_TRACK]);
    // The played fraction floors the song length at 1e-9 so a zero length gives no division by
    // zero, and it is clamped to 0..1 with NaN taken as 0; the fill is drawn only when the
    // fraction is above 0.
    double fraction = t / std::max(song.seconds, 1e-9);
    fraction = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    if (fraction > 0) {
      frame.rounded(L.margin, L.bar_top, L.margin + (L.width - 2 * L.margin) * fraction,
                    L.bar_bottom, 3, colors[BAR_FILL]);
    }
  }
  // The bottom strip goes last so that nothing drawn earlier shows in its rows.
  std::memcpy(&frame.data[std::size_t(L.bottom_first) * L.width * 3], bottom.data(), bottom.size());
}

}  // namespace fretverra::video::draw
