// The verifier against signatures made by the minisign program itself.
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include "testing/temp_repo.h"
#include "updater/testing/release_server.h"

namespace {

using testing_support::TempDir;
using updater_testing::make_key;
using updater_testing::sign;

// One good signature and altered copies of it. The cases mostly change a single thing, so that
// each expected error belongs to one check of the verifier.
TEST(UpdaterSignature, AgainstTheMinisignProgram) {
  TempDir dir;
  auto key = make_key(dir.path(), "ours");
  auto other = make_key(dir.path(), "other");
  const std::string payload = R"({"version": "1.2.0"})";
  const std::string sig = sign(key, payload);
  std::string changed = payload;
  // Flips the lowest bit of the "e" in "version", which becomes "d"; the length stays the same.
  changed[3] ^= 1;
  std::string bad_global = sig;
  // The search starts before the closing newline, so it finds the one that ends the third line.
  // Five further on is the fifth character of the global signature.
  char& g = bad_global[bad_global.rfind('\n', bad_global.size() - 2) + 5];
  // Another base64 letter keeps the line decodable, so the failure must come from the verification
  // and not from the decoder.
  g = g == 'A' ? 'B' : 'A';
  std::string other_comment = sig;
  // The text searched for is 18 characters long, so the first character of the comment is
  // replaced. Its leading newline keeps it from matching inside "untrusted comment: ".
  other_comment.replace(other_comment.find("\ntrusted comment: ") + 18, 1, "X");
  // An empty `error` means that the signature must be accepted. The truncated case keeps 29
  // characters of the signature line, far too few for its 74 bytes.
  struct Case {
    std::string name, key, payload, signature, error;
  } cases[] = {
      {"valid", key.public_key, payload, sig, ""},
      {"key with a line break", key.public_key + "\n", payload, sig, ""},
      {"payload changed by one byte", key.public_key, changed, sig, "signature check failed: The signature verification failed"},
      {"legacy signature", key.public_key, payload, sign(key, payload, true), "signature check failed: Unexpected signature algorithm"},
      {"another key", other.public_key, payload, sig,
       "signature check failed: The signature was created with a different key than the one provided"},
      {"global signature broken", key.public_key, payload, bad_global, "signature check failed: "},
      {"trusted comment changed", key.public_key, payload, other_comment, "signature check failed: The signature verification failed"},
      {"key not base64", "not a key", payload, sig, "bad update key: Invalid encoding in minisign data"},
      {"empty key", "", payload, sig, "bad update key: Invalid encoding in minisign data"},
      {"signature lines missing", key.public_key, payload, "untrusted comment: x\n", "unreadable signature: Invalid encoding in minisign data"},
      {"signature truncated", key.public_key, payload, sig.substr(0, sig.find('\n') + 30) + sig.substr(sig.find("\ntrusted")),
       "unreadable signature: Invalid encoding in minisign data"},
  };
  for (const Case& c : cases) {
    auto r = updater::verify_signature(c.key, c.payload, c.signature);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << c.name << ": " << r.error().to_string();
    }
  }
}

}  // namespace
