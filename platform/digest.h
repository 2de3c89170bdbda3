// SHA-256 through the system's own cryptography library: OpenSSL's libcrypto
// on Linux, bcrypt.dll (loaded from the system folder) on Windows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of the `size` bytes at `data` (null is fine when `size`
// is 0). False, with the reason in `err`, when the library cannot compute
// it (not there, or it failed).
bool Sha256(const std::uint8_t* data, std::size_t size, Sha256Digest* digest, std::string* err);

// The digest in lower-case hexadecimal, as sha256sum prints it.
std::string HexDigest(const Sha256Digest& digest);

}  // namespace platform
