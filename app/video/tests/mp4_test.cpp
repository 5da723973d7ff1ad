/*
 * Checks index_first, which rewrites an MP4 so that its moov index comes before its media while
 * every chunk offset still lands on the same media bytes. Helpers build files in memory as
 * big-endian size-and-type boxes. The Files fixture writes them to a folder made for each test,
 * runs index_first from in.mp4 to out.mp4 there, and reads the result back. Each case then finds
 * boxes by type in the output and reads the offset tables directly. One test calls shift::inner on
 * an index held in memory, with no files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/video/mp4/index_first.h"

namespace fretverra::video::mp4 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Writes the low 32 bits of v with the most significant byte first, the order MP4 sizes and stco
// entries use; any higher bits are dropped.
void put32(Bytes& b, uint64_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void put64(Bytes& b, uint64_t v) {
  put32(b, v >> 32);
  put32(b, v & 0xFFFFFFFFu);
}
// The 32-bit size counts the 8-byte header, so a 10-byte body gives size 18; type must point at
// four characters.
Bytes box(const char* type, const Bytes& body) {
  Bytes b;
  put32(b, body.size() + 8);
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
// Builds a chunk offset table: four zero bytes of version and flags, the entry count, then each
// entry, in 64 bits for co64 and 32 bits for any other type. The count sits 12 bytes after the box
// start and the first entry 16 bytes after it, which is where the tests read.
Bytes offsets(const char* type, const std::vector<uint64_t>& entries) {
  Bytes body{0, 0, 0, 0};
  put32(body, entries.size());
  for (uint64_t e : entries) {
    if (std::string(type) == "co64") {
      put64(body, e);
    } else {
      put32(body, e);
    }
  }
  return box(type, body);
}
// moov > trak > mdia > minf > stbl > (table), padded to `size` bytes with a free box.
Bytes index_with(const Bytes& table, std::size_t size = 0, const Bytes& extra_in_trak = {}) {
  Bytes stbl = box("stbl", table);
  Bytes trak = box("trak", cat({extra_in_trak, box("mdia", box("minf", stbl))}));
  Bytes moov = box("moov", trak);
  // The free box's own 8-byte header is taken out of its body, so the rebuilt moov is exactly size
  // bytes, as the 5000-byte index in the first test asserts.
  if (size > moov.size()) {
    Bytes pad = box("free", Bytes(size - moov.size() - 8, 0));
    moov = box("moov", cat({trak, pad}));
  }
  return moov;
}
// A media box of `size` bytes whose contents mark every position.
Bytes media(std::size_t size) {
  // The body changes from byte to byte, so comparing 64 bytes at an offset before and after the
  // move shows whether that offset still reaches the same media.
  Bytes body(size - 8);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = uint8_t((i * 131 + 7) >> 3);
  return box("mdat", body);
}
// 8 header bytes plus a 24-byte body make ftyp 32 bytes, which is why the tests expect moov at 32.
Bytes ftyp() { return box("ftyp", Bytes(24, 'i')); }

struct Files : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // The process id and the test name keep separate tests and runs from sharing in.mp4 and
    // out.mp4.
    dir = fs::temp_directory_path() /
          ("mp4_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path write(const Bytes& b) {
    fs::path p = dir / "in.mp4";
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
    return p;
  }
  Bytes read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  // Tests that run more than once remove out.mp4 first, because index_first refuses to replace an
  // existing destination.
  verra::Status run(const Bytes& b) { return index_first(write(b), dir / "out.mp4"); }
};

uint32_t be32(const Bytes& b, std::size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
         b[at + 3];
}
// Scans from byte 4 for the four type characters and steps back over the size field to return the
// box start, or npos when there is no match.
std::size_t find(const Bytes& b, const char* type) {
  for (std::size_t i = 4; i + 4 <= b.size(); ++i) {
    if (std::equal(type, type + 4, b.begin() + static_cast<std::ptrdiff_t>(i))) return i - 4;
  }
  return std::string::npos;
}

// Every chunk offset points at the same media bytes after the move as before it: the index
// comes first and the offsets grew by its size.
TEST_F(Files, IndexMovesInFrontAndOffsetsStillPointAtTheirMedia) {
  const Bytes head = ftyp();  // 32 bytes
  const Bytes mdat = media(1'000'000);
  std::vector<uint64_t> chunks;
  // Chunk k starts at 40 + k × 24,989, past ftyp's 32 bytes and mdat's 8-byte header; the last
  // one, at 40 + 39 × 24,989 = 974,611, still lies inside the mdat.
  for (uint64_t k = 0; k < 40; ++k) chunks.push_back(head.size() + 8 + k * 24'989);
  const Bytes moov = index_with(offsets("stco", chunks), 5000);
  ASSERT_EQ(moov.size(), 5000u);
  const Bytes before = cat({head, mdat, moov});
  ASSERT_TRUE(run(before));
  const Bytes after = read(dir / "out.mp4");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(find(after, "ftyp"), 0u);
  EXPECT_EQ(find(after, "moov"), 32u);
  EXPECT_EQ(find(after, "mdat"), 5032u);
  const std::size_t table = find(after, "stco");
  ASSERT_EQ(be32(after, table + 12), chunks.size());
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const uint32_t now = be32(after, table + 16 + 4 * k);
    // Each offset grows by the 5000-byte index moved in front of it, so the first goes from 40 to
    // 5040, and the 64 bytes there match the input's bytes at the old offset.
    EXPECT_EQ(now, chunks[k] + 5000);
    EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(chunks[k]),
                           before.begin() + static_cast<std::ptrdiff_t>(chunks[k] + 64),
                           after.begin() + now));
  }
}

TEST_F(Files, AnIndexAlreadyFirstIsCopiedUnchanged) {
  // The index already precedes mdat, so the expected output is a byte-for-byte copy with its
  // offsets untouched.
  const Bytes before = cat({ftyp(), index_with(offsets("co64", {5000, 9000})), media(20'000)});
  ASSERT_TRUE(run(before));
  EXPECT_EQ(read(dir / "out.mp4"), before);
}

TEST_F(Files, SixtyFourBitSizesSizeZeroAndStrayBytes) {
  // An mdat whose 32-bit size is 1 and whose 64-bit size follows.
  Bytes big;
  // Size 1 means a 64-bit size follows the type: 16 header bytes plus 1000 body bytes. The mdat
  // therefore starts at 32 and its body at 48.
  put32(big, 1);
  big.insert(big.end(), {'m', 'd', 'a', 't'});
  put64(big, 16 + 1000);
  big.insert(big.end(), 1000, 0x5A);
  const Bytes moov = index_with(offsets("co64", {32 + 16}));
  Bytes before = cat({ftyp(), big, moov, Bytes{1, 2, 3}});
  ASSERT_TRUE(run(before));
  Bytes after = read(dir / "out.mp4");
  EXPECT_EQ(after.size(), before.size() - 3);  // the three stray bytes are dropped
  EXPECT_EQ(find(after, "moov"), 32u);
  const std::size_t table = find(after, "co64");
  // Only the lowest byte of the 64-bit entry is read: 48 plus the 64-byte unpadded moov gives 112,
  // which fits in that byte.
  EXPECT_EQ(after[table + 16 + 7], uint8_t(48 + moov.size()));

  // A last box of size 0 runs to the end of the file.
  Bytes open_end = cat({ftyp(), moov, box("mdat", Bytes(100, 1))});
  // The 100-byte body gives size 108, held in byte 3 alone, so zeroing bytes 2 and 3 makes the
  // size 0, meaning the box runs to the end of the file.
  open_end[32 + moov.size() + 3] = 0;
  open_end[32 + moov.size() + 2] = 0;
  fs::remove(dir / "out.mp4");
  ASSERT_TRUE(run(open_end));
  EXPECT_EQ(read(dir / "out.mp4"), open_end);
}

TEST_F(Files, Refusals) {
  const Bytes m = media(100);
  Bytes too_large_size;
  put32(too_large_size, 1);
  too_large_size.insert(too_large_size.end(), {'m', 'd', 'a', 't'});
  put64(too_large_size, ~uint64_t(0) - 4);  // near 2^64: must not wrap the end check
  too_large_size.insert(too_large_size.end(), 16, 0);
  Bytes nested = box("stbl", offsets("stco", {1}));
  // Twelve trak levels around the table, which the nesting-too-deep case expects to be refused.
  for (int k = 0; k < 12; ++k) nested = box("trak", nested);
  const struct {
    const char* what;
    Bytes file;
    std::string error;
  } cases[] = {
      {"seven bytes", Bytes(7, 0), "no index in the video"},
      {"no moov", cat({ftyp(), m}), "no index in the video"},
      {"no mdat", cat({ftyp(), index_with(offsets("stco", {1}))}), "no pictures in the video"},
      {"box past the end", [] {
         Bytes b = cat({ftyp(), box("mdat", Bytes(10, 0))});
         // Byte 3 of the mdat size becomes 200, which claims more than the 18-byte box and runs
         // past the file's end.
         b[32 + 3] = 200;
         return b;
       }(),
       "a damaged box"},
      {"box under 8 bytes", Bytes{0, 0, 0, 4, 'f', 'r', 'e', 'e', 0, 0, 0, 0}, "a damaged box"},
      {"64-bit size near 2^64", cat({ftyp(), too_large_size}), "a damaged box"},
      {"offset past 32 bits", cat({ftyp(), m, index_with(offsets("stco", {4'294'966'000}), 5000)}),
       "the video is too large for its index"},
      {"edit list, reordered", cat({ftyp(), m, index_with(offsets("stco", {40}), 0, box("edts", {}))}),
       "the video has an edit list"},
      {"edit list, in place", cat({ftyp(), index_with(offsets("stco", {40}), 0, box("edts", {})), m}),
       "the video has an edit list"},
      {"table short of its count", cat({ftyp(), m, [] {
         Bytes t = offsets("stco", {1, 2});
         t[15] = 9;  // claims nine entries
         return index_with(t);
       }()}),
       "a damaged index"},
      {"child past its parent", cat({ftyp(), m, [] {
         Bytes i = index_with(offsets("stco", {1}));
         // moov's 8-byte header puts trak's size at bytes 8 to 11; setting its low byte to 0xF0
         // makes trak claim 240 bytes, more than its moov holds.
         i[11] = 0xF0;  // trak's size
         return i;
       }()}),
       "a damaged index"},
      {"nesting too deep", cat({ftyp(), m, box("moov", nested)}), "a damaged index"},
  };
  for (const auto& c : cases) {
    // A leftover out.mp4 would cause a refusal of its own, so each case starts without one.
    fs::remove(dir / "out.mp4");
    const auto s = run(c.file);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error(), c.error) << c.what;
  }
}

TEST(Shift, SixtyFourBitOffsetsWrapWithoutFailing) {
  // The entry 2^64 − 2 shifted by 5 wraps around to 3, and inner still succeeds; edits stays false
  // because this index has no edts box.
  Bytes moov = index_with(offsets("co64", {~uint64_t(0) - 1}));
  bool edits = false;
  ASSERT_TRUE(shift::inner(moov, 5, edits));
  EXPECT_FALSE(edits);
  const std::size_t table = find(moov, "co64");
  EXPECT_EQ(moov[table + 16 + 7], 3);
}

TEST_F(Files, ExistingDestinationIsNotReplaced) {
  // An existing destination makes run fail and keeps its contents.
  std::ofstream(dir / "out.mp4") << "keep";
  const auto s = run(cat({ftyp(), media(100), index_with(offsets("stco", {40}))}));
  EXPECT_FALSE(s);
  EXPECT_EQ(read(dir / "out.mp4"), (Bytes{'k', 'e', 'e', 'p'}));
}

}  // namespace
}  // namespace fretverra::video::mp4
