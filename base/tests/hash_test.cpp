/*
 * Tests the hashing code: siphash with 2-4 rounds against fixed expected values, cache_key's text
 * form and its exact byte layout rebuilt by hand, and sha256_hex against fixed answers. The layout
 * test hashes its own byte string with siphash13 and formats it with snprintf, so it checks
 * cache_key separately from hex16's implementation.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/siphash.h"
#include "testing/sample_hash.h"

namespace {

// Key bytes run 0x00 to 0x0f and message bytes 0, 1, 2, ...; lengths 0 to 3 use only the tail
// path, 15 uses one whole word plus a 7-byte tail.
TEST(SipHash, ReferenceVectorsTwoFour) {
  unsigned char msg[16];
  for (int i = 0; i < 16; ++i) msg[i] = static_cast<unsigned char>(i);
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(verra::siphash(msg, 0, k0, k1, 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(verra::siphash(msg, 1, k0, k1, 2, 4), 0x74f839c593dc67fdULL);
  EXPECT_EQ(verra::siphash(msg, 2, k0, k1, 2, 4), 0x0d6c8009d9a94f5aULL);
  EXPECT_EQ(verra::siphash(msg, 3, k0, k1, 2, 4), 0x85676696d7fb7e2dULL);
  EXPECT_EQ(verra::siphash(msg, 15, k0, k1, 2, 4), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, CacheKeyForm) {
  verra::ModuleStamp st{1234, 5678};
  std::string k = verra::cache_key("Params { x: 1.0 }", st);
  ASSERT_EQ(k.size(), 16u);
  for (char c : k) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  // The key covers the text, the module's stamp and the version, in that layout.
  std::string bytes = std::string("Params { x: 1.0 }") + '\xff';
  // Size then file time, each as 8 bytes lowest first, as put_le writes them.
  for (uint64_t v : {uint64_t(1234), uint64_t(5678)})
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  bytes += "1.1.0";
  bytes.push_back('\xff');
  char expect[17];
  std::snprintf(expect, sizeof expect, "%016llx",
                (unsigned long long)verra::siphash13(bytes.data(), bytes.size()));
  EXPECT_EQ(k, expect);
  // A file time one tick apart must give a different key.
  EXPECT_NE(verra::cache_key("a", st), verra::cache_key("a", verra::ModuleStamp{1234, 5679}));
  // The test program's own file must be found: non-zero size and a file time past the tick count
  // of the Unix epoch.
  EXPECT_GT(verra::module_stamp().size, 0u);
  EXPECT_GT(verra::module_stamp().filetime, 116444736000000000ULL);  // after 1970
}

TEST(SampleHash, Sha256KnownAnswers) {
  EXPECT_EQ(verra::testing::sha256_hex("abc", 3),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(verra::testing::sha256_hex("", 0),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A 1000-byte message spans many 64-byte blocks of SHA-256, beyond the short inputs above.
  std::string long_msg(1000, 'a');
  EXPECT_EQ(verra::testing::sha256_hex(long_msg.data(), long_msg.size()),
            "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

}  // namespace
