// The rendered audio file writer: container by name, WAV layouts byte for byte, samples read
// back, the 4 GiB limit, whole-file replacement, and cross-checks with soxi and ffprobe.
#include "app/audio/audio_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/audio/decode.h"
#include "testing/audio_test_files.h"

namespace fretverra {
namespace {

using audio_tests::ScratchFolder;
using audio_tests::slurp;

// Reads n bytes at `at` as a little-endian number, from the last byte down; bytes 0x44, 0xAC read
// with n = 2 give 0xAC44, that is 44100.
std::uint32_t le(const std::string& s, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The last extension decides, in any case of letters: "a..flac" is FLAC, while ".flac" and
// "out.flac.wav" are not.
TEST(AudioFileName, ExtensionChoosesTheContainer) {
  struct Case {
    const char* name;
    bool flac;
  } cases[] = {{"out.flac", true},      {"out.FLAC", true},   {"dir.x/out.FlAc", true},
               {"out.flac.wav", false}, {".flac", false},     {"..", false},
               {"out", false},          {"out.flacc", false}, {"a..flac", true}};
  for (const Case& c : cases) EXPECT_EQ(is_flac_name(c.name), c.flac) << c.name;
}

TEST(WavHeader, LayoutsOfTheThreeForms) {
  // Two channels of 10 frames at 2 bytes give 40 data bytes after a 44-byte header, and a RIFF
  // size of 36 + 40.
  verra::Result<std::string> s16 = wav_header(2, 48000, Format::S16, 10);
  ASSERT_TRUE(s16);
  ASSERT_EQ(s16->size(), 44u);
  EXPECT_EQ(s16->substr(0, 4), "RIFF");
  EXPECT_EQ(le(*s16, 4, 4), 36u + 40u);
  EXPECT_EQ(s16->substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le(*s16, 16, 4), 16u);
  EXPECT_EQ(le(*s16, 20, 2), 1u);
  EXPECT_EQ(le(*s16, 22, 2), 2u);
  EXPECT_EQ(le(*s16, 24, 4), 48000u);
  // Bytes a second: 48000 frames × 2 channels × 2 bytes = 192000; one frame is 4 bytes.
  EXPECT_EQ(le(*s16, 28, 4), 192000u);
  EXPECT_EQ(le(*s16, 32, 2), 4u);
  EXPECT_EQ(le(*s16, 34, 2), 16u);
  EXPECT_EQ(s16->substr(36, 4), "data");
  EXPECT_EQ(le(*s16, 40, 4), 40u);

  // The 24-bit and float forms use the 68-byte extensible header; 3 frames × 2 channels give 6 ×
  // bytes of data.
  for (Format f : {Format::S24, Format::F32}) {
    const unsigned bytes = f == Format::S24 ? 3 : 4;
    verra::Result<std::string> h = wav_header(2, 44100, f, 3);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->size(), 68u);
    EXPECT_EQ(le(*h, 4, 4), 60u + 6 * bytes);
    EXPECT_EQ(le(*h, 16, 4), 40u);
    // Format tag 0xFFFE, then 22 extra bytes holding the valid bits, channel mask 3 and a 16-byte
    // subformat.
    EXPECT_EQ(le(*h, 20, 2), 0xFFFEu);
    EXPECT_EQ(le(*h, 28, 4), 44100u * 2 * bytes);
    EXPECT_EQ(le(*h, 32, 2), 2 * bytes);
    EXPECT_EQ(le(*h, 34, 2), 8 * bytes);
    EXPECT_EQ(le(*h, 36, 2), 22u);
    EXPECT_EQ(le(*h, 38, 2), 8 * bytes);
    EXPECT_EQ(le(*h, 40, 4), 3u);
    // The subformat differs between the two forms only in its first byte, 1 for S24 and 3 for F32.
    const unsigned char guid[16] = {static_cast<unsigned char>(f == Format::S24 ? 1 : 3),
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0x10,
                                    0,
                                    0x80,
                                    0,
                                    0,
                                    0xAA,
                                    0,
                                    0x38,
                                    0x9B,
                                    0x71};
    EXPECT_EQ(std::memcmp(h->data() + 44, guid, 16), 0);
    EXPECT_EQ(h->substr(60, 4), "data");
    EXPECT_EQ(le(*h, 64, 4), 6 * bytes);
  }
}

TEST(WavHeader, SizesPastFourGibibytesAreRefused) {
  // 8 bytes a frame: the data may hold at most (2^32 - 1 - 60) / 8 frames.
  const std::uint64_t most = (0xFFFFFFFFull - 60) / 8;
  EXPECT_TRUE(wav_header(2, 48000, Format::F32, most));
  verra::Result<std::string> over = wav_header(2, 48000, Format::F32, most + 1);
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().find("4 GiB"), std::string::npos) << over.error();
  // 2^62 frames of 4 bytes would wrap a 64-bit byte count to zero, so the size check must still
  // refuse it.
  EXPECT_FALSE(wav_header(2, 48000, Format::S16, std::uint64_t{1} << 62));
}

using AudioFile = ScratchFolder;

TEST_F(AudioFile, SamplesAsStoredAndReadBack) {
  const std::vector<float> left{1.5f, -1.5f, -0.5f, 0.5f};
  // The right channel is one sample longer; the data holds 4 frames, so the writer stops at the
  // shorter channel.
  const std::vector<float> right{0.25f, -1.0f, 0.5f, 0.0f, 0.75f};
  // s16 as plain integers; 0.5 x 32767 is a half, rounded away from zero.
  const auto s16 = dir / "a.wav";
  ASSERT_TRUE(write_audio(s16, left, right, 48000, Format::S16));
  const std::string b16 = slurp(s16);
  ASSERT_EQ(b16.size(), 44u + 4 * 4);
  // Interleaved left, right: 1.5 clamps to 32767, 0.25 × 32767 = 8191.75 gives 8192, −0.5 × 32767
  // = −16383.5 gives −16384.
  const std::int16_t want16[] = {32767, 8192, -32767, -32767, -16384, 16384, 16384, 0};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(static_cast<std::int16_t>(le(b16, 44 + 2 * i, 2)), want16[i]) << i;
  // s24 as three-byte integers.
  const auto s24 = dir / "b.wav";
  ASSERT_TRUE(write_audio(s24, left, right, 48000, Format::S24));
  const std::string b24 = slurp(s24);
  ASSERT_EQ(b24.size(), 68u + 4 * 6);
  EXPECT_EQ(le(b24, 68, 3), 8388607u);
  // Byte 68 + 9 is the fourth sample, right channel −1.0.
  EXPECT_EQ(le(b24, 68 + 9, 3), 0x800001u) << "-1 is -8388607, never -8388608";
  // f32 unchanged, beyond full scale included.
  const auto f32 = dir / "c.wav";
  ASSERT_TRUE(write_audio(f32, left, right, 48000, Format::F32));
  // Float samples come back exactly, 1.5 and −1.5 among them.
  verra::Result<fretverra_core::audio::Decoded> back = fretverra_core::audio::decode(f32);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->samples.size(), 8u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(back->samples[2 * i], left[i]);
    EXPECT_EQ(back->samples[2 * i + 1], right[i]);
  }
}

TEST_F(AudioFile, EmptyPiecesAreTheHeaderAlone) {
  ASSERT_TRUE(write_audio(dir / "a.wav", {}, {}, 48000, Format::S16));
  EXPECT_EQ(slurp(dir / "a.wav").size(), 44u);
  ASSERT_TRUE(write_audio(dir / "b.wav", {}, {}, 48000, Format::S24));
  EXPECT_EQ(slurp(dir / "b.wav").size(), 68u);
  // A name without an extension gets a WAV file, here with the 68-byte float header.
  ASSERT_TRUE(write_audio(dir / "c", {}, {}, 48000, Format::F32));
  EXPECT_EQ(slurp(dir / "c").size(), 68u);
}

TEST_F(AudioFile, FlacNamesWriteFlacAtTheFormatsDepth) {
  const std::vector<float> x(5000, 0.5f);
  // Float writes 24-bit FLAC, since FLAC stores integers; S16 stays 16.
  for (auto [f, bits] : {std::pair{Format::F32, 24u}, {Format::S24, 24u}, {Format::S16, 16u}}) {
    const auto target = dir / "out.FLAC";
    ASSERT_TRUE(write_audio(target, x, x, 48000, f));
    const std::string s = slurp(target);
    ASSERT_EQ(s.substr(0, 4), "fLaC");
    // The FLAC stream info's bits a sample, less one, sit in the low bit of byte 20 and the high
    // four bits of byte 21.
    EXPECT_EQ(
        ((static_cast<unsigned char>(s[20]) & 1u) << 4 | static_cast<unsigned char>(s[21]) >> 4) +
            1,
        bits);
  }
}

// The rendered piece's own rate, 44100, goes into both containers in place of a rate argument.
TEST_F(AudioFile, ARenderedPieceAtItsOwnRate) {
  fretverra_core::render::Rendered piece;
  piece.left.assign(3000, 0.25f);
  piece.right.assign(3000, -0.25f);
  piece.rate = 44100;
  for (const char* name : {"piece.wav", "piece.flac"}) {
    ASSERT_TRUE(write_audio(dir / name, piece, Format::S24)) << name;
    verra::Result<fretverra_core::audio::Decoded> back = fretverra_core::audio::decode(dir / name);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->rate, 44100u);
    ASSERT_EQ(back->samples.size(), 6000u);
    // −0.25 × 8388607 = −2097151.75, stored as −2097152, so the decoded value scaled by 8388608 is
    // exact.
    EXPECT_EQ(back->samples[1] * 8388608.0f, -2097152.0f) << name;  // -0.25 x 8388607, rounded
  }
}

TEST_F(AudioFile, ReplacesWholeAndCreatesNoFolder) {
  const auto target = dir / "out.wav";
  // write_file_atomic's result is empty on success, hence ASSERT_FALSE.
  ASSERT_FALSE(verra::write_file_atomic(target, "old"));
  const std::vector<float> x(100, 0.1f);
  ASSERT_TRUE(write_audio(target, x, x, 48000, Format::S16));
  // 100 frames × 2 channels × 2 bytes: the old three bytes are gone entirely.
  EXPECT_EQ(slurp(target).size(), 44u + 400u);
  EXPECT_EQ(entries(), 1u) << "no temporary file is left";
  verra::Status s = write_audio(dir / "missing" / "out.wav", x, x, 48000, Format::S16);
  ASSERT_FALSE(s);
  // The system's own message for the missing folder, and the writer makes no folder for it.
  EXPECT_EQ(s.error(), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(AudioFile, SoxAndFfmpegReadTheFormats) {
  if (!audio_tests::have_tool("soxi") || !audio_tests::have_tool("ffprobe"))
    GTEST_SKIP() << "soxi or ffprobe is not installed";
  std::vector<float> x(4800);
  // 4800 frames, 0.1 s at 48000, of a sine at half scale, so no sample clips.
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(i)));
  struct Case {
    const char* name;
    Format f;
    const char* bits;
    const char* codec;
  } cases[] = {{"s16.wav", Format::S16, "16", "pcm_s16le"},
               {"s24.wav", Format::S24, "24", "pcm_s24le"},
               {"f32.wav", Format::F32, "32", "pcm_f32le"},
               {"f32.flac", Format::F32, "24", "flac"},
               {"s16.flac", Format::S16, "16", "flac"}};
  for (const Case& c : cases) {
    const std::string p = (dir / c.name).string();
    ASSERT_TRUE(write_audio(p, x, x, 48000, c.f)) << c.name;
    EXPECT_EQ(audio_tests::tool_output("soxi -r '" + p + "'"), "48000") << c.name;
    EXPECT_EQ(audio_tests::tool_output("soxi -c '" + p + "'"), "2") << c.name;
    EXPECT_EQ(audio_tests::tool_output("soxi -b '" + p + "'"), c.bits) << c.name;
    EXPECT_EQ(audio_tests::tool_output("soxi -s '" + p + "'"), "4800") << c.name;
    EXPECT_EQ(audio_tests::tool_output("ffprobe -v error -show_entries stream=codec_name -of "
                                       "default=nw=1:nk=1 '" +
                                       p + "'"),
              c.codec)
        << c.name;
  }
}

}  // namespace
}  // namespace fretverra
