/*
 * Checks the OSC codec in both directions: `element` decoding a packet, possibly of nested
 * bundles, into a list of Messages, and `encode` building one message's bytes. The tests assemble
 * packets by hand from small big-endian helpers so that every byte is under their control, and
 * decode always starts element with no time and depth 0. They cover bundle time tags, the nesting
 * limit, element sizes, argument type tags, which malformed input drops a message and which only
 * loses its arguments, and encode's layout and round trip.
 */
#include "app/osc/codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

namespace fretverra::osc {
namespace {

using Bytes = std::vector<uint8_t>;

// Wire pieces for building test packets by hand.
Bytes str(std::string_view s) {
  Bytes b(s.begin(), s.end());
  // Appends 1 to 4 zero bytes, so a string always ends in a zero and fills a multiple of four:
  // "/kv/ping" (8 bytes) gets 4 and ",i" gets 2.
  b.insert(b.end(), 4 - s.size() % 4, 0);
  return b;
}
Bytes be32(uint32_t v) {
  // Big-endian, with the most significant byte first, as OSC writes numbers.
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
Bytes be64(uint64_t v) {
  Bytes b = be32(static_cast<uint32_t>(v >> 32));
  const Bytes lo = be32(static_cast<uint32_t>(v));
  b.insert(b.end(), lo.begin(), lo.end());
  return b;
}
Bytes f32(float f) {
  uint32_t bits;
  // The float's bit pattern is copied unchanged, so the value decodes exactly.
  std::memcpy(&bits, &f, 4);
  return be32(bits);
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes bundle(uint64_t tag, std::initializer_list<Bytes> elements) {
  // A bundle is the padded "#bundle", a 64-bit time tag, then each element prefixed by its 32-bit
  // byte count.
  Bytes out = cat({str("#bundle"), be64(tag)});
  for (const Bytes& e : elements) out = cat({out, be32(static_cast<uint32_t>(e.size())), e});
  return out;
}
// A ping is 20 bytes: 12 of address, 4 of tags and 4 of int.
Bytes ping(int32_t n) { return cat({str("/kv/ping"), str(",i"), be32(static_cast<uint32_t>(n))}); }

std::vector<Message> decode(const Bytes& b) {
  std::vector<Message> out;
  element(b, std::nullopt, out, 0);
  return out;
}

TEST(OscDecode, BundleTimes) {
  // Tags 0 and 1 leave the time unset. Otherwise a message takes the later of its bundle's tag and
  // the enclosing time, so T0 inside T1 stays T1 and T2 inside T1 becomes T2.
  constexpr uint64_t T1 = 0xE0000000'00000000ull, T2 = T1 + 5, T0 = T1 - 5;
  struct Case {
    const char* what;
    Bytes packet;
    std::optional<uint64_t> time;
  };
  const Case cases[] = {
      {"alone", ping(1), std::nullopt},
      {"at once at the top", bundle(1, {ping(1)}), std::nullopt},
      {"tag 0 at the top", bundle(0, {ping(1)}), std::nullopt},
      {"at once inside T", bundle(T1, {bundle(1, {ping(1)})}), T1},
      {"earlier inside later", bundle(T1, {bundle(T0, {ping(1)})}), T1},
      {"later inside earlier", bundle(T1, {bundle(T2, {ping(1)})}), T2},
  };
  for (const Case& c : cases) {
    const auto out = decode(c.packet);
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(out[0].time, c.time) << c.what;
    EXPECT_EQ(out[0].args, std::vector<Arg>{Arg::Int(1)}) << c.what;
  }
}

TEST(OscDecode, NestingStopsAtTheEighthLevel) {
  const auto nested = [](int levels) {
    Bytes b = ping(levels);
    for (int i = 0; i < levels; ++i) b = bundle(1, {b});
    return b;
  };
  // The top bundle is depth 0, so eight bundles put the innermost at depth 7.
  EXPECT_EQ(decode(nested(8)).size(), 1u);  // innermost bundle at depth 7
  EXPECT_TRUE(decode(nested(9)).empty());   // innermost at depth 8
  EXPECT_TRUE(decode(nested(300)).empty());
}

TEST(OscDecode, BundleElementsInOrderUntilOneRunsPastTheEnd) {
  // The empty element yields no message, but decoding goes on, so ping 3 is the third message.
  Bytes b = bundle(1, {ping(1), ping(2), Bytes{}, ping(3)});
  auto out = decode(b);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].args[0], Arg::Int(3));

  Bytes cut = bundle(1, {ping(1), ping(2)});
  cut.resize(cut.size() - 1);  // the second element's size now runs past the end
  out = decode(cut);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].args[0], Arg::Int(1));

  // A negative size counts as 0; a bundle under 20 bytes holds nothing.
  EXPECT_EQ(decode(cat({str("#bundle"), be64(1), be32(0xFFFFFFFF), be32(20), ping(4)})).size(), 1u);
  // The 16 bytes of header and tag plus 2 stray bytes make 18.
  EXPECT_TRUE(decode(cat({str("#bundle"), be64(1), Bytes{0, 0}})).empty());
}

TEST(OscDecode, Arguments) {
  // i, T, f with 8 bytes of data.
  auto out = decode(cat({str("/kv/ping"), str(",iTf"), be32(7), f32(0.5f)}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].address, "/kv/ping");
  EXPECT_EQ(out[0].args, (std::vector<Arg>{Arg::Int(7), Arg::Other(), Arg::Float(0.5f)}));

  // h saturates, d narrows, S is text, b/c/m/r/t are skipped in place.
  double d = 0.1;
  uint64_t dbits;
  std::memcpy(&dbits, &d, 8);
  // Fourteen tags. Data follow in order: two 8-byte h, an 8-byte d, S text, blob size 5 padded to
  // 8, 4 bytes for c, 8 for t, 4 each for m and r. N, I, F, [ and ] take none.
  out = decode(cat({str("/x"), str(",hhdSbctmrNIF[]"), be64(uint64_t{1} << 40),
                    be64(uint64_t(-(int64_t{1} << 40))), be64(dbits), str("héllo"), be32(5),
                    Bytes{1, 2, 3, 4, 5, 0, 0, 0}, be32(0), be64(9), be32(0), be32(0)}));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].args.size(), 14u);
  // 2^40 saturates to the int32 maximum, and -2^40 to the minimum.
  EXPECT_EQ(out[0].args[0], Arg::Int(2147483647));
  EXPECT_EQ(out[0].args[1], Arg::Int(-2147483647 - 1));
  EXPECT_EQ(out[0].args[2], Arg::Float(0.1f));
  EXPECT_EQ(out[0].args[3], Arg::Str("héllo"));
  for (std::size_t i = 4; i < 14; ++i) EXPECT_EQ(out[0].args[i].kind, Arg::Kind::Other) << i;
}

TEST(OscDecode, WhatIsDroppedAndWhatSurvives) {
  struct Case {
    const char* what;
    Bytes packet;
    int messages;  // 0 dropped; 1 decoded with no arguments
  };
  // Anything wrong in the address or in an argument drops the message. A missing or broken tag
  // string only loses the arguments, and a 3-byte packet that is not a multiple of four still
  // yields its address.
  const Case cases[] = {
      {"unknown tag", cat({str("/kv/ping"), str(",x"), be32(1)}), 0},
      {"string without its zero", cat({str("/kv/ping"), str(",s"), Bytes{'a', 'b', 'c', 'd'}}), 0},
      {"string not UTF-8", cat({str("/kv/ping"), str(",s"), str("\xff")}), 0},
      {"int cut short", cat({str("/kv/ping"), str(",i"), Bytes{0, 0}}), 0},
      {"blob longer than the message", cat({str("/kv/ping"), str(",b"), be32(9), be32(0)}), 0},
      {"no leading slash", cat({str("ping"), str(",i"), be32(1)}), 0},
      {"address not UTF-8", cat({str("/\xc0\x80"), str(",")}), 0},
      {"address without its zero", Bytes{'/', 'a', 'b', 'c'}, 0},
      {"empty", Bytes{}, 0},
      {"tags without comma", cat({str("/kv/ping"), str("i"), be32(1)}), 1},
      {"no tag string", str("/kv/ping"), 1},
      {"tag string without its zero", cat({str("/kv/ping"), Bytes{',', 'i', 'i', 'i'}}), 1},
      {"odd length", Bytes{'/', 'a', 0}, 1},
  };
  for (const Case& c : cases) {
    const auto out = decode(c.packet);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(c.messages)) << c.what;
    if (c.messages) {
      EXPECT_TRUE(out[0].args.empty()) << c.what;
    }
  }
}

TEST(OscEncode, Layout) {
  // An empty argument list still writes the "," tag string: 12 + 4 = 16 bytes.
  EXPECT_EQ(encode("/kv/pong", {}), cat({str("/kv/pong"), str(",")}));
  EXPECT_EQ(encode("/kv/pong", {}).size(), 16u);
  // Other gets neither tag nor data, so five arguments give the tags "iifs"; -2 is written in
  // two's complement.
  const std::vector<Arg> args = {Arg::Int(1), Arg::Other(), Arg::Int(-2), Arg::Float(1.5f),
                                 Arg::Str("LowVerra")};
  EXPECT_EQ(encode("/kv/x", args), cat({str("/kv/x"), str(",iifs"), be32(1), be32(0xFFFFFFFE),
                                        f32(1.5f), str("LowVerra")}));
}

TEST(OscEncode, DecodesBackToTheSameMessage) {
  // The empty text encodes as four zeros and "four" as eight bytes, the two padding edge cases;
  // the comparison includes the nullopt time.
  const std::vector<Arg> args = {Arg::Int(19), Arg::Str("LowVerra"), Arg::Float(-0.25f),
                                 Arg::Str(""), Arg::Str("four")};
  const auto out = decode(encode("/kv/pong", args));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Message{std::nullopt, "/kv/pong", args}));
}

}  // namespace
}  // namespace fretverra::osc
