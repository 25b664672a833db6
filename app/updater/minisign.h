#pragma once
// Verification of minisign signatures, on libsodium: Ed25519 over the
// BLAKE2b-512 hash of the data (the pre-hashed form; signatures of the legacy
// form, over the raw data, are refused), and the global signature over the
// signature and its trusted comment.

#include <span>
#include <string_view>

#include "base/error.h"

namespace updater {

// Verifies `payload` against a signature file's text with a public key's text
// (its base64 line; white space around it is ignored). Errors: "bad update
// key: ...", "unreadable signature: ..." and "signature check failed: ...",
// each with the reason.
Result<void> verify_signature(std::string_view key_text, std::span<const unsigned char> payload,
                              std::string_view signature_text);
inline Result<void> verify_signature(std::string_view key_text, std::string_view payload,
                                     std::string_view signature_text) {
  return verify_signature(key_text, {reinterpret_cast<const unsigned char*>(payload.data()), payload.size()},
                          signature_text);
}

}  // namespace updater
