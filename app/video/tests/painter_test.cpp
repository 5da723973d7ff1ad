// The frame painter, checked as colours at chosen pixels: the keyboard's rows and keys, notes
// falling and shaded, lit keys, the fade, the progress bar, photos cropped, blurred and dimmed,
// the end card's glow and icon, and the wide credit line.
#include "app/video/draw/painter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/fake_imaging.h"
#include "app/video/backdrop/blur.h"
#include "app/video/draw/icons.h"
#include "testing/audio_test_files.h"
#include "testing/picture_files.h"

namespace fretverra::video::draw {
namespace {

using song::Note;
using song::Song;

Colour at(const Picture& p, std::size_t x, std::size_t y) {
  const uint8_t* d = &p.data[(y * p.width + x) * 3];
  return {d[0], d[1], d[2]};
}

Painter painter(Song s, Look look) {
  verra::Result<Painter> p = Painter::make(std::move(s), std::move(look));
  if (!p.ok()) ADD_FAILURE() << p.error();
  return std::move(p).value();
}

Picture frame_of(const Painter& p, double t) {
  Picture f = Picture::make(p.layout.width, p.layout.height, {1, 2, 3});
  p.scene(t, f);
  return f;
}

Song song_of(std::vector<Note> notes, double seconds = 10) {
  Song s;
  s.notes = std::move(notes);
  s.seconds = seconds;
  for (const Note& n : s.notes) s.part_channels |= n.channel >= 10 && n.channel <= 12;
  return s;
}

// The middle column of a key.
std::size_t middle(const Painter& p, unsigned key) {
  return static_cast<std::size_t>(p.keys[key].first + p.keys[key].second / 2);
}

TEST(Painter, KeyboardRowsAndKeysInEveryShapeAndScheme) {
  for (bool wide : {false, true}) {
    for (ThemeName theme : {ThemeName::Verra, ThemeName::Warm, ThemeName::Light}) {
      Look look;
      look.landscape = wide;
      look.theme = theme;
      look.tag = false;
      look.progress_bar = false;
      const Painter p = painter(song_of({}), look);
      const Picture f = frame_of(p, 1.0);
      const auto& c = scheme_colours(theme);
      const FrameLayout& L = wide ? WIDE : TALL;
      ASSERT_EQ(f.width, L.width);
      const long top = wide ? 750 : 1500, base = wide ? 930 : 1615;
      // D4, and C#4 a little right of its middle (which is D4's left edge).
      const std::size_t white = middle(p, 62), black = middle(p, 61) + 3;
      EXPECT_EQ(at(f, white, top), c[WHITE_KEY]);
      EXPECT_EQ(at(f, white, base), c[WHITE_KEY]);
      EXPECT_EQ(at(f, black, top), c[BLACK_KEY]);
      EXPECT_EQ(at(f, black, top + (wide ? 112 : 71)), c[BLACK_KEY]);
      EXPECT_EQ(at(f, black, top + (wide ? 113 : 72)), c[WHITE_KEY]);
      for (long r : {top - 4, top - 1, base + 1, base + 3}) EXPECT_EQ(at(f, white, r), c[HIT_LINE]);
      EXPECT_EQ(at(f, white, top - 5), c[BACKGROUND]);
      EXPECT_EQ(at(f, white, base + 4), c[BACKGROUND]);
      // One bed column at a white key's left and two at its right.
      const long f_left = std::lround(p.keys[65].first), low = base - 5;
      EXPECT_EQ(at(f, f_left, low), c[KEYBOARD_BED]);
      EXPECT_EQ(at(f, f_left - 1, low), c[KEYBOARD_BED]);
      EXPECT_EQ(at(f, f_left - 2, low), c[WHITE_KEY]);
      EXPECT_EQ(at(f, f_left + 1, low), c[WHITE_KEY]);
      // Octave lines without a photo, at C keys but not the lowest.
      const long c4 = std::lround(p.keys[60].first);
      EXPECT_EQ(at(f, c4, top - 300), c[OCTAVE_LINES]);
      EXPECT_EQ(at(f, c4 - 1, top - 300), c[OCTAVE_LINES]);
      EXPECT_EQ(at(f, c4 + 1, top - 300), c[BACKGROUND]);
      // The fade's first row and the title band are background (no title here).
      EXPECT_EQ(at(f, c4, L.band_rows), c[BACKGROUND]);
      EXPECT_EQ(at(f, 5, 5), c[BACKGROUND]);
    }
  }
}

TEST(Painter, FallingNotesShadedAndLit) {
  // Channel 10 in a song with part channels, a full and a faint note, and a note of another
  // channel; one note 2 s ahead, another ending at t.
  const double t = 5.0;
  Song s = song_of({{t + 2.0, t + 2.2, 64, 10, 127},
                    {t - 1.0, t + 0.5, 67, 10, 1},
                    {t - 1.0, t, 72, 2, 100},
                    {t, t + 1.0, 74, 11, 50}});
  const Painter p = painter(s, Look{});
  const Picture f = frame_of(p, t);
  const Colour bg = scheme_colours(ThemeName::Verra)[BACKGROUND];
  const Colour orange{0xFF, 0x96, 0x14}, green{0x3C, 0xD2, 0x5A};
  // 2 s ahead: its lower edge at 1500 − 2 × 461.54 = 576.9, its upper edge 92 px higher.
  EXPECT_EQ(at(f, middle(p, 64), 560), orange);
  EXPECT_EQ(at(f, middle(p, 64), 500), orange);
  EXPECT_EQ(at(f, middle(p, 64), 580), bg);
  EXPECT_EQ(at(f, middle(p, 64), 470), bg);
  // Velocity 1: about 55 % of the colour over the background, halves to even.
  const double fv = 1 * 0.45 / 127 + 0.55;
  Colour faint;
  for (int k = 0; k < 3; ++k)
    faint[k] = static_cast<uint8_t>(std::nearbyint(bg[k] + (orange[k] - bg[k]) * fv));
  EXPECT_EQ(at(f, middle(p, 67), 1400), faint);
  // Lit keys take the unshaded colour; a note ending at t lights nothing; one starting at t does.
  EXPECT_EQ(at(f, middle(p, 67), 1550), orange);
  EXPECT_EQ(at(f, middle(p, 72), 1550), scheme_colours(ThemeName::Verra)[WHITE_KEY]);
  EXPECT_EQ(at(f, middle(p, 74), 1550), green);

  // Without part channels, channel 10 takes the other-notes colour.
  Song plain = song_of({{t - 1.0, t + 0.5, 67, 10, 127}});
  plain.part_channels = false;
  const Picture g = frame_of(painter(plain, Look{}), t);
  EXPECT_EQ(at(g, middle(p, 67), 1400), (Colour{0x46, 0x96, 0xFF}));

  // A note colour is exact at any velocity, on notes and lit keys.
  Look coloured;
  coloured.note_color = Colour{10, 200, 30};
  const Picture h = frame_of(painter(s, coloured), t);
  EXPECT_EQ(at(h, middle(p, 67), 1400), (Colour{10, 200, 30}));
  EXPECT_EQ(at(h, middle(p, 67), 1550), (Colour{10, 200, 30}));
  EXPECT_EQ(at(h, middle(p, 64), 560), (Colour{10, 200, 30}));
}

TEST(Painter, NoteAtTheLookAheadAndTheFade) {
  // A tall note starting 2.6 s after t has its lower edge at row 300, under the title band; a
  // long one reaching into the fade is blended with the background there.
  const double t = 1.0;
  Song s = song_of({{t + 2.6, t + 4.0, 60, 0, 127}, {t + 1.0, t + 3.0, 62, 0, 127}});
  const Painter p = painter(s, Look{});
  const Picture f = frame_of(p, t);
  const Colour bg = scheme_colours(ThemeName::Verra)[BACKGROUND];
  const Colour blue{0x46, 0x96, 0xFF};
  EXPECT_EQ(at(f, middle(p, 60), 320), bg);  // below row 300: nothing
  EXPECT_EQ(at(f, middle(p, 62), 312), bg);  // the fade's first row is background
  const Colour mid = at(f, middle(p, 62), 356);
  const unsigned a = static_cast<unsigned>(std::nearbyint((400 - 356) * 255.0 / 88));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(mid[k], mix255(a, bg[k], blue[k]));
  EXPECT_EQ(at(f, middle(p, 62), 400), blue);
  // At its start, a note's lower edge reaches the hit line.
  const Picture g = frame_of(p, t + 2.6);
  EXPECT_EQ(at(g, middle(p, 60), 1495), blue);
  EXPECT_EQ(at(g, middle(p, 60), 1550), blue);  // and lights its key
}

TEST(Painter, ProgressBar) {
  Look look;
  const Painter p = painter(song_of({{0, 1, 60, 0, 90}}, 8.0), look);
  const auto& c = scheme_colours(ThemeName::Verra);
  const Picture start = frame_of(p, 0.0);
  EXPECT_EQ(at(start, 100, 333), c[BAR_TRACK]);
  EXPECT_EQ(at(start, 1000, 333), c[BAR_TRACK]);
  const Picture half = frame_of(p, 4.0);
  EXPECT_EQ(at(half, 100, 333), c[BAR_FILL]);
  EXPECT_EQ(at(half, 600, 333), c[BAR_TRACK]);
  const Picture end = frame_of(p, 9.0);
  EXPECT_EQ(at(end, 1000, 333), c[BAR_FILL]);
  EXPECT_EQ(at(end, 1010, 333), c[BACKGROUND]);
  const Painter zero = painter(song_of({}, 0.0), look);
  EXPECT_EQ(at(frame_of(zero, 0.01), 1000, 333), c[BAR_FILL]);
  look.progress_bar = false;
  EXPECT_EQ(at(frame_of(painter(song_of({}, 8.0), look), 4.0), 100, 333), c[BACKGROUND]);
}

class PainterPhoto : public audio_tests::ScratchFolder {};

TEST_F(PainterPhoto, CropPositionsOfAStripedPhoto) {
  // Twice as wide as the tall area (1080 × 1188): four stripes of 540 columns.
  const imaging::FakeImaging fake([](uint32_t x, uint32_t) {
    static const uint8_t v[4][3] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 200}};
    const auto& c = v[x / 540];
    return std::array<uint8_t, 4>{c[0], c[1], c[2], 255};
  });
  const auto path = dir / "stripes.png";
  testing::put_bytes(path, testing::Bytes{'f', 'a', 'k', 'e', ' ', '2', '1', '6', '0', ' ', '1',
                                          '1', '8', '8', ' ', '1'});
  struct Case {
    double position;
    int left, right;
  } cases[] = {{0, 0, 1}, {0.5, 1, 2}, {1, 2, 3}, {-3, 0, 1}, {7, 2, 3}};
  const Colour stripe[4] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 200}};
  for (const Case& c : cases) {
    Look look;
    look.picture = path;
    look.picture_position = c.position;
    verra::Result<Painter> p = Painter::make(song_of({}), look, fake);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(at(p->background, 270, 900), stripe[c.left]) << c.position;
    EXPECT_EQ(at(p->background, 810, 900), stripe[c.right]) << c.position;
    // No octave lines over a photo; the band rows keep the background.
    EXPECT_EQ(at(p->background, std::lround(p->keys[60].first), 900), stripe[c.left]);
    EXPECT_EQ(at(p->background, 270, 311), scheme_colours(ThemeName::Verra)[BACKGROUND]);
  }
  // A photo that fails gives the painter's only failure, the photo's message.
  Look missing;
  missing.picture = dir / "gone.jpg";
  verra::Result<Painter> none = Painter::make(song_of({}), missing, fake);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "The background picture gone.jpg isn't there any more.");
}

TEST_F(PainterPhoto, BlurRadiusAndDimming) {
  // A black half and a white half meeting at the middle column, in both shapes.
  const auto path = dir / "edge.png";
  for (bool wide : {false, true}) {
    const uint32_t w = wide ? 1920 : 1080, h = wide ? 560 : 1188;
    const imaging::FakeImaging fake([w](uint32_t x, uint32_t) {
      const uint8_t v = x < w / 2 ? 0 : 250;
      return std::array<uint8_t, 4>{v, v, v, 255};
    });
    testing::put_bytes(path, [&] {
      const std::string s = "fake " + std::to_string(w) + " " + std::to_string(h) + " 1";
      return testing::Bytes(s.begin(), s.end());
    }());
    const Colour bg = scheme_colours(ThemeName::Verra)[BACKGROUND];
    const Colour dim_black{static_cast<uint8_t>((bg[0] + 1) / 2),
                           static_cast<uint8_t>((bg[1] + 1) / 2),
                           static_cast<uint8_t>((bg[2] + 1) / 2)};
    const uint32_t y = wide ? 500 : 900, edge = w / 2;
    for (PictureLook pl : {PictureLook::AsIs, PictureLook::Dimmed, PictureLook::Blurred}) {
      Look look;
      look.landscape = wide;
      look.picture = path;
      look.picture_look = pl;
      verra::Result<Painter> p = Painter::make(song_of({}), look, fake);
      ASSERT_TRUE(p.ok());
      const Picture& b = p->background;
      if (pl == PictureLook::AsIs) {
        EXPECT_EQ(at(b, edge - 1, y), (Colour{0, 0, 0}));
        EXPECT_EQ(at(b, edge, y), (Colour{250, 250, 250}));
        continue;
      }
      // Dimmed and blurred halve the distance to the background colour.
      const Colour white_dim{static_cast<uint8_t>((250 + bg[0] + 1) / 2),
                             static_cast<uint8_t>((250 + bg[1] + 1) / 2),
                             static_cast<uint8_t>((250 + bg[2] + 1) / 2)};
      EXPECT_EQ(at(b, 5, y), dim_black);
      EXPECT_EQ(at(b, w - 5, y), white_dim);
      if (pl == PictureLook::Dimmed) {
        EXPECT_EQ(at(b, edge - 1, y), dim_black);
        continue;
      }
      // The row equals the step blurred three times at radius 18 (tall) or 30 (wide), then dimmed.
      std::vector<uint8_t> line(std::size_t(w) * 3);
      for (uint32_t x = 0; x < w; ++x) std::fill_n(&line[x * 3], 3, x < edge ? 0 : 250);
      for (int pass = 0; pass < 3; ++pass) backdrop::blur(line.data(), w, 1, 0, 3, wide ? 30 : 18);
      for (uint32_t x = 0; x < w; ++x) {
        ASSERT_EQ(at(b, x, y)[0], (line[x * 3] + bg[0] + 1) / 2) << x << (wide ? " wide" : " tall");
      }
    }
  }
}

TEST(Painter, EndCardGlowAndIcon) {
  for (ThemeName theme : {ThemeName::Verra, ThemeName::Warm, ThemeName::Light}) {
    Look look;
    look.theme = theme;
    look.credit = "Made with ScoreVerra";
    const Painter p = painter(song_of({}), look);
    const auto& c = scheme_colours(theme);
    const double strength[] = {0.16, 0.14, 0.10};
    // The ring at (540, 760): d = 46 / 600, q = 5.
    const double alpha = std::nearbyint(std::pow(1 - 5 / 60.0, 1.5) * strength[int(theme)] * 255);
    const Colour g = at(p.card, 540, 760);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(g[k], mix255(unsigned(alpha), c[GLOW][k], c[BACKGROUND][k]));
    // The peak is 40, 35 and 25 out of 255.
    const int peak[] = {40, 35, 25};
    EXPECT_EQ(std::nearbyint(std::pow(1 - 1 / 60.0, 1.5) * strength[int(theme)] * 255),
              peak[int(theme)]);
    EXPECT_EQ(at(p.card, 2, 2), c[BACKGROUND]);  // outside the glow
    // The icon, centred at the icon row: its middle pixel is the icon's, blended on the card.
    const std::vector<uint8_t> icon = icon_pixels("scoreverra", 150);
    const uint8_t* s = &icon[(75 * 150 + 5) * 4];
    const Colour under = [&] {
      Look plain = look;
      plain.credit = "Made with Something";
      return at(painter(song_of({}), plain).card, 465 + 5, 560 + 75);
    }();
    const Colour got = at(p.card, 465 + 5, 560 + 75);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(got[k], (s[k] * s[3] + under[k] * (255 - s[3]) + 127) / 255);
  }
}

TEST(Painter, CreditLines) {
  const auto columns = [](const Picture& p, std::size_t y0, std::size_t y1, Colour bg) {
    long lo = -1, hi = -1;
    for (std::size_t y = y0; y <= y1; ++y)
      for (std::size_t x = 0; x < p.width; ++x)
        if (at(p, x, y) != bg) {
          if (lo < 0 || long(x) < lo) lo = x;
          hi = std::max<long>(hi, x);
        }
    return std::make_pair(lo, hi);
  };
  Look look;
  look.credit = "Made with FretVerra";
  look.landscape = true;
  const Painter wide = painter(song_of({}), look);
  const Picture f = frame_of(wide, 0);
  const Colour bg = scheme_colours(ThemeName::Verra)[BACKGROUND];
  // One line on baseline 1034, centred as a whole; the address in its own colour at the right.
  const auto [lo, hi] = columns(f, 1005, 1045, bg);
  ASSERT_GE(lo, 0);
  EXPECT_NEAR((lo + hi) / 2.0, 960, 4);
  EXPECT_EQ(columns(f, 980, 1000, bg).first, -1);
  bool address = false;
  for (long x = hi - 40; x <= hi; ++x)
    for (std::size_t y = 1010; y <= 1034; ++y)
      address |= at(f, x, y) == scheme_colours(ThemeName::Verra)[ADDRESS];
  EXPECT_TRUE(address);
  // Tall: two centred lines; none without the tag.
  look.landscape = false;
  const Picture t = frame_of(painter(song_of({}), look), 0);
  EXPECT_NEAR((columns(t, 1712, 1748, bg).first + columns(t, 1712, 1748, bg).second) / 2.0, 540, 4);
  EXPECT_NE(columns(t, 1760, 1796, bg).first, -1);
  look.tag = false;
  EXPECT_EQ(columns(frame_of(painter(song_of({}), look), 0), 1670, 1919, bg).first, -1);
}

}  // namespace
}  // namespace fretverra::video::draw
