// Reading WAV and FLAC files back: every sample form, channel counts, damaged and hostile
// files, the FLAC block-size retry, and the cubic rate conversion.
#include "app/audio/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/audio/flac_writer.h"
#include "testing/audio_test_files.h"

namespace fretverra_core::audio {
namespace {

using fretverra::audio_tests::ScratchFolder;

// Appends the low byte first, so 0x1234 becomes 0x34 then 0x12, the little-endian order of WAV
// fields.
void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8 & 0xff));
}
// Low half first, then high half: four little-endian bytes, e.g. 0x00001F40 (8000) gives 40 1F 00
// 00.
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// A WAV file with a plain format chunk (or an extensible one), a LIST chunk of odd length
// ahead of the data, and `data` as the data chunk (its size as declared unless given).
std::string wav_bytes(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                      std::uint16_t bytes, std::uint16_t bits, const std::string& data,
                      bool extensible = false, std::uint32_t declared = 0xFFFFFFFF) {
  // The format chunk is built on its own so that its length can be written ahead of it.
  std::string fmt;
  // An extensible file carries 0xFFFE here and gives the real tag inside the extension.
  put16(fmt, extensible ? 0xFFFE : tag);
  put16(fmt, channels);
  put32(fmt, rate);
  // Byte rate: 8000 Hz mono with 2-byte samples gives 16000.
  put32(fmt, rate * channels * bytes);
  put16(fmt, channels * bytes);
  put16(fmt, bits);
  if (extensible) {
    // 22 counts what follows: 2 bytes of valid bits, 4 of channel mask, 2 of tag and the 14 bytes
    // below.
    put16(fmt, 22);
    put16(fmt, bits);
    put32(fmt, 0);
    put16(fmt, tag);
    const unsigned char tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    fmt.append(reinterpret_cast<const char*>(tail), 14);
  }
  std::string s = "RIFF";
  put32(s, 0);  // never read
  s += "WAVEfmt ";
  put32(s, static_cast<std::uint32_t>(fmt.size()));
  s += fmt;
  // Length 3 followed by one pad byte: the reader has to round an odd chunk up to 4 bytes, or it
  // lands one byte short of "data".
  s += "LIST";
  put32(s, 3);
  s += "abc";
  s.push_back('\0');
  s += "data";
  // The 0xFFFFFFFF default means the true size; any other value declares a length that need not
  // match the bytes that follow.
  put32(s, declared == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : declared);
  return s + data;
}

// Values above 127 wrap into char, so 0xff is stored as the byte 0xff.
std::string raw(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The expectations show the scaling: 8-bit is unsigned, (b - 128) / 128, so 255 gives 127/128.
// Wider integers are signed over 2^(bits-1) of their container, so 0x4000 gives 0.5. A 20-bit
// sample in 3 bytes is scaled as 24-bit, so 0xC00000 gives -0.5. With 24 bits in 4 bytes only the
// low three bytes count: 00 00 80 7f gives -1. Floats pass through unclipped (1.5 stays 1.5).
TEST(WavDecode, EveryIntegerAndFloatForm) {
  float f32[2] = {1.5f, -0.25f};
  double f64[2] = {0.125, -2.0};
  std::string f32s(reinterpret_cast<const char*>(f32), 8);
  std::string f64s(reinterpret_cast<const char*>(f64), 16);
  struct Case {
    const char* what;
    std::string file;
    std::vector<float> want;  // mono files: left = right
  } cases[] = {
      {"8-bit", wav_bytes(1, 1, 8000, 1, 8, raw({128, 0, 255})), {0.0f, -1.0f, 127.0f / 128}},
      {"16-bit",
       wav_bytes(1, 1, 8000, 2, 16, raw({0x00, 0x80, 0xff, 0x7f, 0x00, 0x40})),
       {-1.0f, 32767.0f / 32768, 0.5f}},
      {"24-bit",
       wav_bytes(1, 1, 8000, 3, 24, raw({0x00, 0x00, 0x80, 0x01, 0x00, 0x00})),
       {-1.0f, 1.0f / 8388608}},
      {"20-bit in 3 bytes",
       wav_bytes(1, 1, 8000, 3, 20, raw({0x00, 0x00, 0xc0, 0x10, 0x00, 0x40})),
       {-0.5f, 0.5f + 16.0f / 8388608}},
      {"24-bit in 4 bytes",
       wav_bytes(1, 1, 8000, 4, 24, raw({0x00, 0x00, 0x80, 0x7f, 0x02, 0, 0, 0xff})),
       {-1.0f, 2.0f / 8388608}},
      {"32-bit", wav_bytes(1, 1, 8000, 4, 32, raw({0, 0, 0, 0x80, 0, 0, 0, 0x40})), {-1.0f, 0.5f}},
      {"extensible 24-bit", wav_bytes(1, 1, 8000, 3, 24, raw({0, 0, 0x40}), true), {0.5f}},
      {"32-bit float", wav_bytes(3, 1, 8000, 4, 32, f32s), {1.5f, -0.25f}},
      {"extensible float", wav_bytes(3, 1, 8000, 4, 32, f32s, true), {1.5f, -0.25f}},
      {"64-bit float", wav_bytes(3, 1, 8000, 8, 64, f64s), {0.125f, -2.0f}},
  };
  for (const Case& c : cases) {
    verra::Result<Decoded> d = wav(c.file);
    ASSERT_TRUE(d) << c.what << ": " << d.error();
    EXPECT_EQ(d->rate, 8000u);
    EXPECT_FALSE(d->cut_short) << c.what;
    // Every case is mono, and each sample appears in both channels, hence twice as many samples.
    ASSERT_EQ(d->samples.size(), 2 * c.want.size()) << c.what;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      // Exact equality holds because every expected value is a power-of-two fraction that a float
      // stores exactly.
      EXPECT_EQ(d->samples[2 * i], c.want[i]) << c.what << " " << i;
      EXPECT_EQ(d->samples[2 * i + 1], c.want[i]) << c.what << " " << i;
    }
  }
}

// 12 bits in 2 bytes is refused, while 20 bits in 3 bytes is accepted above. An unknown tag is
// reported as four hex digits.
TEST(WavDecode, RefusedFormsAndHeaders) {
  struct Case {
    const char* what;
    std::string file;
    const char* error;
  } cases[] = {
      {"12-bit", wav_bytes(1, 1, 8000, 2, 12, "ab"),
       "unsupported WAV sample form: 12-bit integer samples in 2 bytes"},
      {"16-bit float", wav_bytes(3, 1, 8000, 2, 16, "ab"),
       "unsupported WAV sample form: 16-bit float samples in 2 bytes"},
      {"ADPCM", wav_bytes(2, 1, 8000, 2, 4, "ab"), "unsupported WAV format (format tag 0x0002)"},
      {"rate 0", wav_bytes(1, 1, 0, 2, 16, "ab"), "Ill-formed WAVE file: sample rate 0"},
      {"no channels", wav_bytes(1, 0, 8000, 2, 16, "ab"), "Ill-formed WAVE file: no channels"},
      {"not WAVE", std::string("RIFF\0\0\0\0AVI LIST", 16),
       "Ill-formed WAVE file: no RIFF WAVE header"},
      {"no data", wav_bytes(1, 1, 8000, 2, 16, "").substr(0, 36),
       "Ill-formed WAVE file: no data chunk"},
  };
  // The first 36 bytes hold 12 of RIFF header and 24 of format chunk, so the "no data" case ends
  // just before LIST.
  for (const Case& c : cases) {
    verra::Result<Decoded> d = wav(c.file);
    ASSERT_FALSE(d) << c.what;
    EXPECT_EQ(d.error(), c.error) << c.what;
  }
}

// Frame f, channel ch holds f*1000 + ch*100. Only channels 0 and 1 survive, so frame 1 gives 1000
// and 1100.
TEST(WavDecode, ChannelsToStereo) {
  std::string six;
  for (int f = 0; f < 3; ++f)
    for (int ch = 0; ch < 6; ++ch) put16(six, static_cast<std::uint32_t>(f * 1000 + ch * 100));
  verra::Result<Decoded> d = wav(wav_bytes(1, 6, 48000, 2, 16, six));
  ASSERT_TRUE(d);
  const std::vector<float> want{0, 100, 1000, 1100, 2000, 2100};
  ASSERT_EQ(d->samples.size(), want.size());
  // Multiplying by 32768 undoes the 16-bit scaling exactly.
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(d->samples[i] * 32768.0f, want[i]);
  // A last frame that holds only its first sample gives nothing.
  const std::vector<float> odd{1, 2, 3, 4, 5, 6, 7};
  // Seven samples in three channels: frames {1,2,3} and {4,5,6} keep their first two samples, and
  // the lone 7 is dropped.
  EXPECT_EQ(stereo(odd, 3), (std::vector<float>{1, 2, 4, 5}));
  // Zero channels gives an empty result.
  EXPECT_EQ(stereo(odd, 0), std::vector<float>{});
  // One channel is copied to both sides.
  EXPECT_EQ(stereo(std::vector<float>{1, 2}, 1), (std::vector<float>{1, 1, 2, 2}));
}

TEST(WavDecode, ShortDataIsKeptAndFlagged) {
  // Four declared stereo frames, two and a half present.
  std::string data;
  // Five 16-bit samples of i*4096 decode to i/8. The declared 16 bytes below ask for 4 stereo
  // frames, but only 2.5 are present, and the half frame is dropped.
  for (int i = 0; i < 5; ++i) put16(data, static_cast<std::uint32_t>(i * 4096));
  verra::Result<Decoded> d = wav(wav_bytes(1, 2, 8000, 2, 16, data, false, 16));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->cut_short);
  EXPECT_EQ(d->samples, (std::vector<float>{0, 0.125f, 0.25f, 0.375f}));
  // A declared length of 4 GiB in a tiny file allocates for what is there only.
  verra::Result<Decoded> huge =
      wav(wav_bytes(1, 2, 8000, 2, 16, data.substr(0, 4), false, 0xFFFFFFF0u));
  ASSERT_TRUE(huge);
  EXPECT_TRUE(huge->cut_short);
  EXPECT_EQ(huge->samples.size(), 2u);
  // The small capacity shows that storage follows the bytes actually present, not the declared
  // length.
  EXPECT_LT(huge->samples.capacity(), 64u);
}

using DecodeFile = ScratchFolder;

TEST_F(DecodeFile, NeitherFlacNorWav) {
  // Three bytes are too few to show either header.
  const auto three = dir / "three.wav";
  ASSERT_FALSE(verra::write_file_atomic(three, "RIF"));
  verra::Result<Decoded> a = decode(three);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), three.string() + ": neither a FLAC nor a WAV file");
  const auto id3 = dir / "song.mp3";
  // An ID3-tagged file is refused for its content; the .mp3 name plays no part.
  ASSERT_FALSE(verra::write_file_atomic(id3, std::string("ID3\x04\0\0\0\0\0\0", 10)));
  EXPECT_EQ(decode(id3).error(), id3.string() + ": neither a FLAC nor a WAV file");
  // Errors from opening the file are the path followed by the system's message.
  EXPECT_EQ(decode(dir / "none.wav").error(),
            (dir / "none.wav").string() + ": No such file or directory");
  EXPECT_EQ(decode(dir).error(), dir.string() + ": Is a directory");
  const auto bad = dir / "bad.wav";
  ASSERT_FALSE(verra::write_file_atomic(bad, wav_bytes(1, 1, 0, 2, 16, "ab")));
  // Errors from the WAV reader get the path as a prefix too.
  EXPECT_EQ(decode(bad).error(), bad.string() + ": Ill-formed WAVE file: sample rate 0");
}

std::string flac_of(std::size_t frames, std::uint32_t rate = 48000, int bits = 16) {
  std::vector<float> l(frames), r(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    l[i] = static_cast<float>(0.5 * std::sin(0.02 * static_cast<double>(i)));
    r[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i)));
  }
  return *fretverra::encode_flac(l, r, rate, bits);
}

TEST(FlacDecode, CutInAFrameKeepsTheFramesBefore) {
  // With 4096-frame blocks, this makes three whole blocks and one of 100 frames.
  const std::string whole = flac_of(3 * 4096 + 100);
  verra::Result<Decoded> all = flac(whole);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->samples.size(), 2u * (3 * 4096 + 100));
  // Cut inside the last (short) frame: the three whole frames before it survive.
  verra::Result<Decoded> cut = flac(whole.substr(0, whole.size() - 10));
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_TRUE(cut->cut_short);
  ASSERT_EQ(cut->samples.size(), 2u * 3 * 4096);
  EXPECT_TRUE(std::equal(cut->samples.begin(), cut->samples.end(), all->samples.begin()));
}

TEST(FlacDecode, DamagedStreamsFailWithTheDecodersText) {
  std::string s = flac_of(5000);
  // Only the header: no audio and no error, an empty but whole file.
  verra::Result<Decoded> header = flac(s.substr(0, 42));
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->samples.empty());
  EXPECT_TRUE(header->cut_short) << "STREAMINFO declares 5000 frames";
  // The first frame garbled.
  std::string garbled = s;
  // Bytes 50 to 79 lie inside the first frame, which starts at 42.
  for (std::size_t i = 50; i < 80; ++i) garbled[i] = static_cast<char>(garbled[i] ^ 0x5a);
  verra::Result<Decoded> g = flac(garbled);
  if (g) {
    // The decoder may resynchronise on the second frame: then audio was taken, flagged.
    EXPECT_TRUE(g->cut_short);
  } else {
    EXPECT_EQ(g.error().rfind("Ill-formed FLAC stream: ", 0), 0u) << g.error();
  }
  std::string zero_rate = s;
  // Bytes 18, 19 and the high nibble of byte 20 hold the 20-bit sample rate, so clearing them
  // declares a rate of 0.
  zero_rate[18] = zero_rate[19] = 0;
  zero_rate[20] = static_cast<char>(zero_rate[20] & 0x0f);
  verra::Result<Decoded> z = flac(zero_rate);
  ASSERT_FALSE(z);
  EXPECT_EQ(z.error(), "Ill-formed FLAC stream: sample rate 0");
}

// libFLAC reads such streams as stored; the retry serves decoders that refuse them. Either way
// the file decodes to the samples of the stream with equal sizes.
TEST(FlacDecode, DifferingBlockSizesDecode) {
  const std::string good = flac_of(3 * 4096);
  std::string odd = good;
  odd[8] = 0;  // minimum block size 16, maximum 4096
  odd[9] = 16;
  verra::Result<Decoded> d = decode_bytes(odd);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->samples, flac(good)->samples);
  // Bytes that fail both ways report the first run's error.
  std::string broken = odd;
  // The intact header is kept, followed by 100 bytes that are no frame.
  broken.resize(42);
  broken += std::string(100, '\x33');
  verra::Result<Decoded> b = decode_bytes(broken);
  // If either run manages to decode these bytes, nothing further is checked.
  if (!b) {
    EXPECT_EQ(b.error(), flac(broken).error());
  }
}

TEST_F(DecodeFile, MultichannelFilesFromSox) {
  if (!fretverra::audio_tests::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  for (const char* name : {"six.flac", "six.wav"}) {
    const std::string p = (dir / name).string();
    // The path is single-quoted because the command goes through a shell.
    ASSERT_EQ(fretverra::audio_tests::tool_output("sox -n -r 44100 -c 6 -b 24 '" + p +
                                                  "' synth 0.5 sine 440 sine 660 && echo ok"),
              "ok");
    verra::Result<Decoded> d = decode(p);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->rate, 44100u);
    // Half a second at 44100 Hz is 22050 frames, two samples each after reduction to stereo.
    EXPECT_EQ(d->samples.size(), 2u * 22050);
    EXPECT_FALSE(d->cut_short);
    float peak_l = 0, peak_r = 0;
    for (std::size_t i = 0; i < d->samples.size(); i += 2) {
      peak_l = std::max(peak_l, std::fabs(d->samples[i]));
      peak_r = std::max(peak_r, std::fabs(d->samples[i + 1]));
    }
    EXPECT_GT(peak_l, 0.5f) << name;
    EXPECT_GT(peak_r, 0.5f) << name;
  }
  // The on-disk file is never touched by the retry.
  const std::string bytes = fretverra::audio_tests::slurp(dir / "six.flac");
  ASSERT_TRUE(decode(dir / "six.flac"));
  EXPECT_EQ(fretverra::audio_tests::slurp(dir / "six.flac"), bytes);
}

// Left is a slow sine and right a straight line rising 0.001 per frame, so the interpolation can
// be checked against exact values.
Decoded ramp(std::size_t frames, std::uint32_t rate) {
  Decoded d;
  d.rate = rate;
  for (std::size_t i = 0; i < frames; ++i) {
    d.samples.push_back(static_cast<float>(std::sin(0.01 * static_cast<double>(i))));
    d.samples.push_back(static_cast<float>(i) * 0.001f);
  }
  return d;
}

TEST(Resample, EqualRatesSplitTheSamples) {
  const Decoded d = ramp(100, 48000);
  // A target of 48000.9 counts as the source rate 48000: the rate is kept and the samples are only
  // split into channels.
  const Clip c = resample(d, 48000.9);
  EXPECT_EQ(c.rate, 48000u);
  ASSERT_EQ(c.left.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(c.left[i], d.samples[2 * i]);
    EXPECT_EQ(c.right[i], d.samples[2 * i + 1]);
  }
}

TEST(Resample, CubicToAnotherRate) {
  const std::size_t f = 44100;
  const Decoded d = ramp(f, 44100);
  const Clip c = resample(d, 48000.0);
  // The first bound is 48000 output frames. The second keeps each source position below f - 2 and
  // gives 44098 * 48000 / 44100 = 47997.8, so 47997.
  const auto want = std::min(static_cast<std::size_t>(48000.0 * f / 44100.0),
                             static_cast<std::size_t>((f - 2.0) / (44100.0 / 48000.0)));
  ASSERT_EQ(c.left.size(), want);
  ASSERT_EQ(c.right.size(), want);
  // Output frame 0 sits exactly on source frame 0.
  EXPECT_EQ(c.left[0], d.samples[0]);
  EXPECT_EQ(c.right[0], d.samples[1]);
  // A straight line stays straight through the cubic; a slow sine stays close.
  for (std::size_t k = 1; k + 2 < want; k += 997) {
    // x is the source position of output frame k, e.g. k = 997 gives about 915.9.
    const double x = static_cast<double>(k) * 44100.0 / 48000.0;
    EXPECT_NEAR(c.right[k], x * 0.001, 1e-4) << k;
    EXPECT_NEAR(c.left[k], std::sin(0.01 * x), 1e-4) << k;
  }
  // A target rate of 0 gives no output.
  EXPECT_TRUE(resample(d, 0.0).left.empty());
  // A single source frame gives no output either.
  EXPECT_TRUE(resample(ramp(1, 44100), 48000.0).left.empty());
}

}  // namespace
}  // namespace fretverra_core::audio
