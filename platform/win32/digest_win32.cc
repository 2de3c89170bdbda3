// SHA-256 through Windows' Cryptography API: Next Generation (bcrypt.dll),
// loaded from the system folder at run time (win32/system_library.h).
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <vector>

#include "platform/digest.h"
#include "platform/win32/system_library.h"

namespace platform {

namespace {

// The functions of bcrypt.dll the digest uses; all null when it cannot be
// loaded.
struct Bcrypt {
  // Each pointer takes its type from the declaration in bcrypt.h, so a call through it is checked
  // like a direct one.
  Bcrypt() {
    const HMODULE library = LoadSystemLibrary(L"bcrypt.dll");
    openAlgorithm = SystemFunction<decltype(&BCryptOpenAlgorithmProvider)>(library, "BCryptOpenAlgorithmProvider");
    closeAlgorithm = SystemFunction<decltype(&BCryptCloseAlgorithmProvider)>(library, "BCryptCloseAlgorithmProvider");
    getProperty = SystemFunction<decltype(&BCryptGetProperty)>(library, "BCryptGetProperty");
    createHash = SystemFunction<decltype(&BCryptCreateHash)>(library, "BCryptCreateHash");
    hashData = SystemFunction<decltype(&BCryptHashData)>(library, "BCryptHashData");
    finishHash = SystemFunction<decltype(&BCryptFinishHash)>(library, "BCryptFinishHash");
    destroyHash = SystemFunction<decltype(&BCryptDestroyHash)>(library, "BCryptDestroyHash");
  }
  // Must hold before any pointer is called; one absent function is enough to refuse the whole set.
  bool complete() const {
    return openAlgorithm != nullptr && closeAlgorithm != nullptr && getProperty != nullptr && createHash != nullptr &&
           hashData != nullptr && finishHash != nullptr && destroyHash != nullptr;
  }
  decltype(&BCryptOpenAlgorithmProvider) openAlgorithm;
  decltype(&BCryptCloseAlgorithmProvider) closeAlgorithm;
  decltype(&BCryptGetProperty) getProperty;
  decltype(&BCryptCreateHash) createHash;
  decltype(&BCryptHashData) hashData;
  decltype(&BCryptFinishHash) finishHash;
  decltype(&BCryptDestroyHash) destroyHash;
};

// Returns false in every case, so a caller can report and leave in one statement. `err` may be
// null, and then nothing is written.
bool Fail(const char* what, NTSTATUS status, std::string* err) {
  if (err != nullptr) {
    char code[16];
    // Eight hex digits, the "0x" and the terminator take 11 of the 16 bytes.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    std::string message = "SHA-256: ";
    message += what;
    message += " (status ";
    message += code;
    message += ")";
    *err = message;
  }
  return false;
}

}  // namespace

bool Sha256(const std::uint8_t* data, std::size_t size, Sha256Digest* digest, std::string* err) {
  const Bcrypt bcrypt;
  if (!bcrypt.complete()) {
    if (err != nullptr) *err = "SHA-256: bcrypt.dll cannot be loaded from the system folder";
    return false;
  }
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS status = bcrypt.openAlgorithm(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return Fail("cannot open the SHA-256 provider", status, err);
  // Windows 7 wants the caller to hold the hash object's memory.
  DWORD objectLength = 0;
  ULONG got = 0;
  status = bcrypt.getProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                              sizeof objectLength, &got, 0);
  if (!BCRYPT_SUCCESS(status)) {
    bcrypt.closeAlgorithm(algorithm, 0);
    return Fail("cannot size the hash object", status, err);
  }
  // The hash object lives in this buffer, so it must stay in place until destroyHash. One byte is
  // the minimum, which keeps data() a real address even for a reported length of 0.
  std::vector<UCHAR> object(objectLength != 0 ? objectLength : 1);
  BCRYPT_HASH_HANDLE hash = nullptr;
  status = bcrypt.createHash(algorithm, &hash, object.data(), objectLength, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) {
    bcrypt.closeAlgorithm(algorithm, 0);
    return Fail("cannot create the hash", status, err);
  }
  // BCryptHashData takes a ULONG count: feed the data in pieces.
  std::size_t done = 0;
  // Empty input skips the loop and goes straight to finishHash, which then gives the digest of no
  // data.
  while (BCRYPT_SUCCESS(status) && done < size) {
    std::size_t chunk = size - done;
    // A piece is at most 1 GiB: 0x60000000 bytes go in as 0x40000000 and then 0x20000000.
    if (chunk > 0x40000000u) chunk = 0x40000000u;
    // The cast is needed because the function's parameter is not const.
    status = bcrypt.hashData(hash, const_cast<PUCHAR>(data + done), static_cast<ULONG>(chunk), 0);
    done += chunk;
  }
  // `what` follows `status`: it names the data step until finishHash has run, so the message below
  // fits the call that failed.
  const char* what = "cannot digest the data";
  if (BCRYPT_SUCCESS(status)) {
    // The size passed must equal the hash length, which is 32 bytes for SHA-256.
    status = bcrypt.finishHash(hash, digest->data(), static_cast<ULONG>(digest->size()), 0);
    what = "cannot finish the digest";
  }
  // Success and failure both pass through here before the status is examined, so neither leaks a
  // handle. The hash goes before the provider it was created from.
  bcrypt.destroyHash(hash);
  bcrypt.closeAlgorithm(algorithm, 0);
  if (!BCRYPT_SUCCESS(status)) return Fail(what, status, err);
  return true;
}

}  // namespace platform
