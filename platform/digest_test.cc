/*
 * Runs text through Sha256 and then HexDigest and compares the result with known strings, so a
 * mistake in either step shows.
 */
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// The checks are EXPECT, as the ASSERT macros need a function returning void; after a failure the
// caller still gets a string to compare.
std::string HexOf(const std::string& text) {
  Sha256Digest digest{};
  std::string err;
  EXPECT_TRUE(Sha256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &digest, &err)) << err;
  EXPECT_EQ(err, "");
  return HexDigest(digest);
}

// The test vectors published with SHA-256, the last one a million bytes: one
// digest over a large buffer.
TEST(DigestTest, Sha256MatchesThePublishedVectors) {
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Labels a failure with at most 16 characters, so the million-byte input doesn't flood the
    // log.
    SCOPED_TRACE(c.input.substr(0, 16));
    EXPECT_EQ(HexOf(c.input), c.hex);
  }
}

// A null pointer with size 0 must give the digest of the empty string.
TEST(DigestTest, NoBytesNeedNoBuffer) {
  Sha256Digest digest{};
  std::string err;
  ASSERT_TRUE(Sha256(nullptr, 0, &digest, &err)) << err;
  EXPECT_EQ(HexDigest(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace platform
