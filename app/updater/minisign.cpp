/*
 * Checks a payload against the text of a minisign signature with the text of a public key. Both
 * texts are first decoded into structs of fixed-size fields, which turns away wrong lengths and
 * unknown algorithms; then the key ids are compared and two Ed25519 verifications run. The first
 * covers the payload's hash, the second the first signature together with the trusted comment, and
 * both must pass. The earliest failure is returned, with the stage it came from put in front.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/panic.h"

namespace updater {

namespace {

// The tests compare some of these texts word for word, so a new wording has to be changed there as
// well.
constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr std::string_view VERIFICATION_FAILED = "The signature verification failed";
constexpr std::string_view LEGACY = "Unexpected signature algorithm";
constexpr std::string_view OTHER_KEY = "The signature was created with a different key than the one provided";
constexpr std::string_view UNSUPPORTED = "This signature algorithm is not supported by this implementation";

// sodium_init gives 0 on the first start and 1 when the library already runs, so only a negative
// value is a failure. Threads that arrive together wait until the one start is done.
void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) panic("libsodium start");
  });
}

// The result is a view into the caller's text, not a copy.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Standard base64 with padding, of exactly `size` bytes.
std::optional<std::vector<unsigned char>> decode(std::string_view text, std::size_t size) {
  // The buffer is a little larger than needed. A text that is too long either overflows it, which
  // sodium reports, or leaves `len` different from `size`.
  std::vector<unsigned char> out(size + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, sodium can stop at a foreign character and still return 0.
  // Comparing `end` with the end of the text catches that.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || len != size)
    return std::nullopt;
  out.resize(size);
  return out;
}

struct PublicKey {
  std::array<unsigned char, 8> id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

Result<PublicKey> decode_key(std::string_view text) {
  // Two algorithm bytes, eight of key id and 32 of key make 42 bytes. Only the base64 line fits; a
  // whole key file with its comment line does not decode.
  auto bin = decode(trim(text), 2 + 8 + crypto_sign_PUBLICKEYBYTES);
  if (!bin) return fail(std::string(INVALID_ENCODING));
  if ((*bin)[0] != 'E' || (*bin)[1] != 'd') return fail(std::string(UNSUPPORTED));
  PublicKey k;
  std::memcpy(k.id.data(), bin->data() + 2, 8);
  std::memcpy(k.key.data(), bin->data() + 10, k.key.size());
  return k;
}

// A legacy signature is decoded like any other, with `prehashed` left false, so that check can
// refuse it with its own message.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, crypto_sign_BYTES> signature;
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature;
};

// The lines are views into `text`, while the result holds copies and may outlive it.
Result<Signature> decode_signature(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A carriage return left on the third line would become part of the trusted comment, and the
    // global signature would no longer match.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    // After a final newline the text is empty and the loop ends, so "a\nb\n" gives two lines, not
    // three.
    text.remove_prefix(nl + 1);
  }
  // Four lines, then nothing but empty lines.
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!trim(lines[i]).empty()) return fail(std::string(INVALID_ENCODING));
  // The count is tested first, so the indexes 0 to 3 exist from here on.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment: ") ||
      !lines[2].starts_with("trusted comment: "))
    return fail(std::string(INVALID_ENCODING));
  auto sig = decode(trim(lines[1]), 2 + 8 + crypto_sign_BYTES);
  auto global = decode(trim(lines[3]), crypto_sign_BYTES);
  if (!sig || !global) return fail(std::string(INVALID_ENCODING));
  Signature s;
  // "ED" marks the pre-hashed form and "Ed" the legacy one.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') s.prehashed = true;
  else if ((*sig)[0] != 'E' || (*sig)[1] != 'd') return fail(std::string(UNSUPPORTED));
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, s.signature.size());
  // Kept byte for byte, trailing spaces included, because the global signature covers exactly
  // these bytes.
  s.trusted_comment = std::string(lines[2].substr(std::string_view("trusted comment: ").size()));
  std::memcpy(s.global_signature.data(), global->data(), s.global_signature.size());
  return s;
}

Result<void> check(const PublicKey& key, std::span<const unsigned char> payload, const Signature& sig) {
  // The id is only a label that tells a wrong key from a broken signature; a match proves nothing
  // until the verifications below succeed.
  if (sig.key_id != key.id) return fail(std::string(OTHER_KEY));
  if (!sig.prehashed) return fail(std::string(LEGACY));
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
  // Unkeyed BLAKE2b with 64 bytes of output. The signature is made over this hash, not over the
  // payload.
  crypto_generichash(hash.data(), hash.size(), payload.data(), payload.size(), nullptr, 0);
  if (crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data()) != 0)
    return fail(std::string(VERIFICATION_FAILED));
  // The signed message is the 64 signature bytes followed directly by the comment, without prefix
  // or separator.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return fail(std::string(VERIFICATION_FAILED));
  return {};
}

}  // namespace

Result<void> verify_signature(std::string_view key_text, std::span<const unsigned char> payload,
                              std::string_view signature_text) {
  // Has to come before any other libsodium call.
  init_sodium();
  // The hash buffer takes its size from this constant, and the pre-hashed form needs 512 bits;
  // another value would make good signatures fail.
  static_assert(crypto_generichash_BYTES_MAX == 64);
  auto key = decode_key(key_text);
  if (!key) return fail(key.error().context("bad update key"));
  auto sig = decode_signature(signature_text);
  if (!sig) return fail(sig.error().context("unreadable signature"));
  if (auto ok = check(*key, payload, *sig); !ok) return fail(ok.error().context("signature check failed"));
  return {};
}

}  // namespace updater
