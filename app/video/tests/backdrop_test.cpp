// Background pictures: where a path lies, which paths and files are allowed, the size limits
// read from headers alone, the EXIF orientation in both of its places, and photos turned
// upright, scaled and cropped.
#include "app/video/backdrop/backdrop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "app/fake_imaging.h"
#include "app/video/backdrop/exif.h"
#include "app/video/backdrop/upright.h"
#include "app/video/imaging_files.h"
#include "testing/audio_test_files.h"
#include "testing/picture_files.h"

namespace fretverra::video::backdrop {
namespace {

using namespace fretverra::video::testing;
using audio_tests::ScratchFolder;

// A file system table: the longest listed prefix of a path gives its kind.
FileSystemOf table(const std::map<std::string, std::string>& kinds) {
  // The lambda answers only exact keys, so the deeper paths below reach a listed entry only by
  // local_path trying shorter prefixes itself.
  return [kinds](const std::string& p) -> std::optional<std::string> {
    auto it = kinds.find(p);
    if (it == kinds.end()) return std::nullopt;
    return it->second;
  };
}

TEST(LocalPath, FormsAndFileSystems) {
  // Kinds the cases expect as network (cifs, nfs, fuse.sshfs) and as local (ext4, vfat).
  const FileSystemOf fs = table({{"/", "ext4"},
                                 {"/home/me/photo.jpg", "ext4"},
                                 {"/mnt/share", "cifs"},
                                 {"/mnt/nfs/deep", "nfs"},
                                 {"/mnt/ssh", "fuse.sshfs"},
                                 {"/mnt/usb", "vfat"}});
  // A doubled leading separator of one kind is a share, a long-path or device prefix is unclear,
  // relative and drive-letter paths are unclear, and an absolute path of 1,001 characters is one
  // too long.
  struct Case {
    std::string path;
    Place place;
  } cases[] = {
      {"//server/share/a.jpg", Place::Network},
      {"\\\\server\\share\\a.jpg", Place::Network},
      {"//", Place::Network},
      {"\\\\", Place::Network},
      {"//?/UNC/server/share/a.jpg", Place::Unclear},
      {"\\\\.\\device", Place::Unclear},
      {"/\\server", Place::Local},  // a mixed pair is no share
      {"/home/me/photo.jpg", Place::Local},
      {"/mnt/share/a.jpg", Place::Network},  // the nearest existing folder is a share
      {"/mnt/nfs/deep/er/x.png", Place::Network},
      {"/mnt/ssh/x.png", Place::Network},
      {"/mnt/usb/x.png", Place::Local},
      {"/not/there/x.png", Place::Local},  // only "/" exists
      {"photo.jpg", Place::Unclear},
      {"./photo.jpg", Place::Unclear},
      {"", Place::Unclear},
      {"C:\\photo.jpg", Place::Unclear},
      {"/" + std::string(999, 'a'), Place::Local},
      {"/" + std::string(1000, 'a'), Place::Unclear},
  };
  // Streaming the path names the failing case.
  for (const Case& c : cases) EXPECT_EQ(local_path(c.path, fs), c.place) << c.path;
  // The real file systems: a kernel one by its magic number, nothing for a missing path.
  EXPECT_EQ(file_system_of("/proc"), "local");
  // A missing path has no file system, yet local_path on it still answers Local, as the table case
  // for /not/there does.
  EXPECT_EQ(file_system_of("/no/such/folder/at/all"), std::nullopt);
  EXPECT_EQ(local_path("/no/such/folder/x.jpg"), Place::Local);
  // Characters, not bytes, are counted: 500 two-byte letters are 1,000 bytes but 501 characters.
  std::string wide = "/";
  for (int i = 0; i < 500; ++i) wide += "\xC3\xA9";
  // 1,001 bytes of plain letters would be Unclear; as 501 characters the path stays Local.
  EXPECT_EQ(local_path(wide, fs), Place::Local);
}

// Tests with a scratch folder dir, and a helper writing a small JPEG whose red rises by 10 a
// column, optionally with an APP1 segment.
class Backdrop : public ScratchFolder {
 protected:
  std::filesystem::path put_jpeg(const std::string& name, uint32_t w = 16, uint32_t h = 8,
                                 const Bytes& app1 = {}) {
    auto p = dir / name;
    write_jpeg(
        p, w, h,
        [](uint32_t x, uint32_t) {
          return std::array<uint8_t, 4>{static_cast<uint8_t>(x * 10), 80, 160, 255};
        },
        app1);
    return p;
  }
  // Success becomes the text ok, so one EXPECT_EQ compares success and failure messages alike.
  static std::string message(const verra::Result<void>& r) { return r.ok() ? "ok" : r.error(); }
};

TEST_F(Backdrop, AllowedNamesAndFiles) {
  // jpg, jpeg and png pass in any case; every file here holds JPEG bytes, so allowed judges the
  // name, not the content.
  const std::string name_ok[] = {"a.JPEG", "b.Jpg", "c.PNG", "d.jpeg", "e.png"};
  for (const std::string& n : name_ok) {
    put_jpeg(n);
    EXPECT_EQ(message(allowed(dir / n)), "ok") << n;
  }
  // A trailing dot, a name that is only an extension, no extension and other picture kinds all get
  // the unreadable text.
  const std::string name_bad[] = {"a.jpe", "b.gif", "c.webp", "d.png.", ".png", "e"};
  for (const std::string& n : name_bad) {
    put_jpeg(n);
    EXPECT_EQ(message(allowed(dir / n)), unreadable(dir / n)) << n;
  }
  // A bare relative name gets the unreadable text, not the missing-file one.
  EXPECT_EQ(message(allowed("photo.jpg")),
            "The background picture photo.jpg couldn't be read. "
            "Choose a JPEG or PNG photo.");
  // A folder named like a photo, a missing file, a FIFO and a link to a device are gone.
  std::filesystem::create_directory(dir / "x.jpg");
  // mkfifo returns 0 on success; the test stops if the pipe can't be made.
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.jpg");
  // Anything that isn't a regular file is reported as gone by allowed and by open alike, even a
  // link whose target exists.
  for (const char* n : {"x.jpg", "missing.jpg", "pipe.jpg", "zero.jpg"}) {
    EXPECT_EQ(message(allowed(dir / n)),
              std::string("The background picture ") + n + " isn't there any more.");
    verra::Result<Opened> o = open(system_imaging(), dir / n);
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error(), gone(dir / n));
  }
  // Sparse files at the size limit and one byte over it.
  for (uint64_t size : {50000000ull, 50000001ull}) {
    const auto p = dir / ("big" + std::to_string(size) + ".jpg");
    { std::ofstream(p).put('x'); }
    // resize_file extends the one-byte file without writing data; exactly 50,000,000 bytes passes
    // and one more byte is too large.
    std::filesystem::resize_file(p, size);
    EXPECT_EQ(message(allowed(p)), size == 50000000 ? "ok" : too_large(p));
  }
  EXPECT_EQ(too_large("/a/b.png"),
            "The background picture b.png is too large. Choose one under "
            "100 megapixels and 50 MB.");
  EXPECT_EQ(network("/a/b.png"),
            "The background picture b.png is on the network. Copy it to "
            "this computer first.");
  EXPECT_EQ(message(allowed("//srv/share/b.png")), network("//srv/share/b.png"));
  // A root path is shown as itself.
  EXPECT_EQ(name_of("/"), "/");
  // A byte that isn't valid UTF-8 is replaced in the shown name instead of passed on.
  EXPECT_EQ(name_of("/a/\xff.png"), "\xEF\xBF\xBD.png");
}

TEST_F(Backdrop, SizeLimitsFromHeadersAlone) {
  // 20,000 × 5,000 and 10,000 × 10,000 are exactly 100 megapixels and pass; 10,001 × 10,000 is
  // over, while 20,001 × 1 and 1 × 20,001 fail on a single side although far under the area.
  struct Case {
    uint16_t w, h;
    bool ok;
  } cases[] = {{20000, 5000, true},
               {10000, 10000, true},
               {20001, 1, false},
               {10001, 10000, false},
               {1, 20001, false}};
  for (const Case& c : cases) {
    // Each size in both formats, from files holding a header and no pixel data, so the limits are
    // checked before any decoding.
    for (bool png : {false, true}) {
      const auto p =
          dir / (std::to_string(c.w) + "x" + std::to_string(c.h) + (png ? ".png" : ".jpg"));
      if (png) {
        write_png_header_only(p, c.w, c.h);
      } else {
        write_jpeg_header_only(p, c.w, c.h);
      }
      verra::Result<Opened> o = open(system_imaging(), p);
      EXPECT_EQ(o.ok(), c.ok) << p;
      if (o.ok()) {
        EXPECT_EQ(o->width, c.w);
        EXPECT_EQ(o->height, c.h);
      } else {
        EXPECT_EQ(o.error(), too_large(p));
      }
    }
  }
  // A width of 0 is unreadable (the fake imaging reports one).
  const imaging::FakeImaging fake([](uint32_t, uint32_t) { return std::array<uint8_t, 4>{}; });
  // A zero width is refused as unreadable, not as too large.
  put_bytes(dir / "zero.png", Bytes{'f', 'a', 'k', 'e', ' ', '0', ' ', '5', ' ', '0'});
  verra::Result<Opened> zero = open(fake, dir / "zero.png");
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), unreadable(dir / "zero.png"));
}

TEST_F(Backdrop, WrongContentIsUnreadable) {
  // PNG content under a .jpg name fails to open, with the unreadable text.
  const auto png_as_jpg = dir / "photo.jpg";
  write_png(png_as_jpg, 4, 4, [](uint32_t, uint32_t) {
    return std::array<uint8_t, 4>{1, 2, 3, 255};
  });
  verra::Result<Opened> a = open(system_imaging(), png_as_jpg);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), unreadable(png_as_jpg));
  // Bytes that form no picture fail too.
  put_bytes(dir / "junk.png", Bytes(100, 7));
  EXPECT_FALSE(open(system_imaging(), dir / "junk.png").ok());
}

TEST(Exif, OrientationReader) {
  // Orientation is read from SHORT, LONG and BYTE fields holding one value; other types or counts
  // give nothing.
  EXPECT_EQ(tiff_orientation(exif_tiff(6)), 6);
  EXPECT_EQ(tiff_orientation(exif_tiff(8, false)), 8);
  EXPECT_EQ(tiff_orientation(exif_tiff(3, true, 4)), 3);                // LONG converts
  EXPECT_EQ(tiff_orientation(exif_tiff(5, false, 1)), 5);               // BYTE converts
  EXPECT_EQ(tiff_orientation(exif_tiff(6, true, 2)), std::nullopt);     // ASCII does not
  EXPECT_EQ(tiff_orientation(exif_tiff(6, true, 5)), std::nullopt);     // RATIONAL does not
  EXPECT_EQ(tiff_orientation(exif_tiff(6, true, 3, 2)), std::nullopt);  // two values
  // A block cut to 17 bytes gives nothing instead of a value read past its end.
  Bytes cut = exif_tiff(6);
  cut.resize(17);
  EXPECT_EQ(tiff_orientation(cut), std::nullopt);
  // app1_orientation expects the TIFF block wrapped as an APP1 segment and finds nothing in the
  // bare block.
  EXPECT_EQ(app1_orientation(exif_app1(exif_tiff(7))), 7);
  EXPECT_EQ(app1_orientation(exif_tiff(7)), std::nullopt);
  // Orientations 1 to 8 map to the listed codes; 1 and the out-of-range 0, 9 and 10 all give 0.
  const uint32_t codes[] = {0, 0, 8, 2, 16, 11, 1, 9, 3, 0, 0};
  for (uint16_t o = 0; o <= 10; ++o) EXPECT_EQ(transform_code(o), codes[o]) << o;
}

// The upright picture: 4 × 2 blocks of distinct colours, 8 pixels each.
std::array<uint8_t, 4> block_colour(uint32_t bx, uint32_t by) {
  // Indexed by by · 4 + bx over the 4 × 2 grid: block (1, 1) takes the sixth colour.
  static const uint8_t c[8][3] = {{250, 0, 0},   {0, 250, 0},   {0, 0, 250},     {250, 250, 0},
                                  {0, 250, 250}, {250, 0, 250}, {250, 250, 250}, {0, 0, 0}};
  const auto& v = c[by * 4 + bx];
  return {v[0], v[1], v[2], 255};
}

TEST_F(Backdrop, ExifOrientationsComeOutUpright) {
  const uint32_t W = 32, H = 16;
  // At 32 × 16, each block is 8 × 8 pixels.
  const auto upright = [&](uint32_t X, uint32_t Y) { return block_colour(X / 8, Y / 8); };
  // What the camera stored, for each orientation: the upright picture undone.
  for (uint16_t o = 1; o <= 8; ++o) {
    // Orientations 5 to 8 swap the sides, so those files are stored 16 × 32.
    const bool turned = o >= 5;
    const uint32_t sw = turned ? H : W, sh = turned ? W : H;
    // Maps each stored pixel to the upright pixel it shows; opening must undo this to bring the
    // upright picture back.
    const auto stored = [&](uint32_t x, uint32_t y) {
      switch (o) {
        case 2: return upright(W - 1 - x, y);
        case 3: return upright(W - 1 - x, H - 1 - y);
        case 4: return upright(x, H - 1 - y);
        case 5: return upright(y, x);                  // transposed
        case 6: return upright(W - 1 - y, x);          // row 0 is the right edge
        case 7: return upright(W - 1 - y, H - 1 - x);  // transversed
        case 8: return upright(y, H - 1 - x);          // row 0 is the left edge
        default: return upright(x, y);
      }
    };
    for (bool png : {false, true}) {
      const auto p = dir / ("o" + std::to_string(o) + (png ? ".png" : ".jpg"));
      if (png) {
        // The PNG carries the TIFF block as it is, the JPEG wraps it in APP1, and the second
        // argument alternates with the orientation so both of its settings are exercised.
        write_png(p, sw, sh, stored, exif_tiff(o, o % 2 == 0));
      } else {
        write_jpeg(p, sw, sh, stored, exif_app1(exif_tiff(o, o % 2 == 0)));
      }
      verra::Result<Opened> opened = open(system_imaging(), p);
      ASSERT_TRUE(opened.ok()) << opened.error();
      // Scaled to its own upright size with the whole picture as the crop, so each block should
      // come back unchanged.
      verra::Result<Rgba> px = upright_scaled(*opened, W, H, 0, 0, W, H);
      ASSERT_TRUE(px.ok()) << px.error();
      ASSERT_EQ(px->width, W);
      for (uint32_t by = 0; by < 2; ++by) {
        for (uint32_t bx = 0; bx < 4; ++bx) {
          // Sampled at each block's centre, 4 pixels from every border, away from blending at the
          // edges; PNG must match exactly, JPEG within 12.
          const uint8_t* got = &px->data[((by * 8 + 4) * W + bx * 8 + 4) * 4];
          const auto want = block_colour(bx, by);
          for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(got[c], want[c], png ? 0 : 12)
                << "orientation " << o << " block " << bx << "," << by << (png ? " png" : " jpeg");
          }
        }
      }
    }
  }
}

TEST_F(Backdrop, ScaledCropsAndTransparency) {
  // A 400 × 100 picture of vertical stripes, 100 wide each, scaled by half: the crop of
  // (100, 0, 50, 50) lies wholly in the third stripe.
  const imaging::FakeImaging fake([](uint32_t x, uint32_t) {
    // x / 100 · 80 gives stripes of grey 0, 80, 160 and 240.
    const uint8_t v = static_cast<uint8_t>(x / 100 * 80);
    return std::array<uint8_t, 4>{v, v, v, 255};
  });
  put_bytes(dir / "s.png",
            Bytes{'f', 'a', 'k', 'e', ' ', '4', '0', '0', ' ', '1', '0', '0', ' ', '1'});
  verra::Result<Opened> o = open(fake, dir / "s.png");
  ASSERT_TRUE(o.ok());
  // Halved to 200 × 50, each stripe is 50 wide; the crop from x 105, 40 wide, spans 105..144,
  // inside the third stripe at 100..149, so every red byte is 160.
  verra::Result<Rgba> px = upright_scaled(*o, 200, 50, 105, 0, 40, 50);
  ASSERT_TRUE(px.ok());
  for (std::size_t i = 0; i < px->data.size(); i += 4) ASSERT_EQ(px->data[i], 160) << i / 4;

  // An interlaced PNG with transparency decodes like a plain one, premultiplied.
  const auto pattern = [](uint32_t x, uint32_t y) {
    // Alpha is 255 for x below 4 and 100 from there on.
    return std::array<uint8_t, 4>{static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 30), 200,
                                  static_cast<uint8_t>(x < 4 ? 255 : 100)};
  };
  write_png(dir / "plain.png", 9, 7, pattern);
  write_png(dir / "laced.png", 9, 7, pattern, {}, true);
  verra::Result<Opened> plain = open(system_imaging(), dir / "plain.png");
  verra::Result<Opened> laced = open(system_imaging(), dir / "laced.png");
  ASSERT_TRUE(plain.ok() && laced.ok());
  verra::Result<Rgba> a = upright_scaled(*plain, 9, 7, 0, 0, 9, 7);
  verra::Result<Rgba> b = upright_scaled(*laced, 9, 7, 0, 0, 9, 7);
  ASSERT_TRUE(a.ok() && b.ok());
  // Interlacing changes nothing: both decodes give identical bytes.
  EXPECT_EQ(a->data, b->data);
  const uint8_t* p = &a->data[(2 * 9 + 6) * 4];  // x 6, y 2: alpha 100
  EXPECT_EQ(p[3], 100);
  // Premultiplied with rounding: red 6 · 20 = 120 at alpha 100 gives (12,000 + 127) / 255 = 47,
  // and blue gives (20,000 + 127) / 255 = 78.
  EXPECT_EQ(p[0], (120 * 100 + 127) / 255);
  EXPECT_EQ(p[2], (200 * 100 + 127) / 255);

  // Half-transparent red over a background colour.
  Rgba half{{128, 0, 0, 128}, 1, 1};
  // The background weighted by 255 − alpha is added to the premultiplied colour: red 128 + 15 ·
  // 127 / 255 ≈ 128 + 7 = 135, green 17 · 127 / 255 ≈ 8, blue 21 · 127 / 255 ≈ 10.
  EXPECT_EQ(over(half, {15, 17, 21}), (std::vector<uint8_t>{135, 8, 10}));
}

}  // namespace
}  // namespace fretverra::video::backdrop
