// SHA-256 through OpenSSL's libcrypto (EVP).
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "platform/digest.h"

namespace platform {

namespace {

// Hashes one buffer with SHA-256 in a single pass, turning a failure at any step into false and,
// if the caller wants it, a message. The message names the step and adds the oldest error in
// OpenSSL's queue, if there is one; the queue is then emptied so that a later failure does not
// report old entries.
void Fail(const char* what, std::string* err) {
  if (err == nullptr) return;
  std::string message = "SHA-256: ";
  message += what;
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    message += " (";
    message += reason;
    message += ")";
  }
  ERR_clear_error();
  *err = message;
}

}  // namespace

bool Sha256(const std::uint8_t* data, std::size_t size, Sha256Digest* digest, std::string* err) {
  // Owned here, so every return below frees the context.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context) {
    Fail("cannot make a digest context", err);
    return false;
  }
  if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    Fail("cannot start the digest", err);
    return false;
  }
  // EVP_DigestUpdate takes any size_t; zero bytes need no data.
  if (size != 0 && EVP_DigestUpdate(context.get(), data, size) != 1) {
    Fail("cannot digest the data", err);
    return false;
  }
  unsigned int length = 0;
  // The length written must equal the size of the caller's array, 32 bytes for SHA-256.
  if (EVP_DigestFinal_ex(context.get(), digest->data(), &length) != 1 || length != digest->size()) {
    Fail("cannot finish the digest", err);
    return false;
  }
  return true;
}

}  // namespace platform
