/*
 * Checks line and file decoding, the bytes that records feed into a hasher, and the JSON form of a
 * file record. The hash tests pass a small recording hasher to the hash_into templates and compare
 * either its final value or the exact bytes it received. The record tests start from the same
 * sample record and change single fields of it.
 */
#include "diff/records.h"

#include <gtest/gtest.h>

namespace {

// FNV-1a over the fed bytes: enough to tell whether two feeds differ.
struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // The raw feed, kept beside the hash so that a test can compare the exact byte layout.
  std::string bytes;
  void write(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      h = (h ^ b[i]) * 0x100000001b3ull;
      bytes.push_back(static_cast<char>(b[i]));
    }
  }
};

// Starts a new hasher for each value, so equal feeds give equal results whatever was hashed
// before.
template <class T>
std::uint64_t hash_of(const T& v) {
  Fnv f;
  diff::hash_into(f, v);
  return f.h;
}

TEST(DiffDecode, DecodeLineTable) {
  struct Case {
    std::string in;
    std::string text;
    bool non_utf8;
  };
  const Case cases[] = {
      {"plain", "plain", false},
      {"crlf\r", "crlf", false},
      {"two\r\r", "two\r", false},
      {"caf\xc3\xa9", "caf\xc3\xa9", false},
      {"caf\xe9", "caf\xc3\xa9", true},
      {"caf\xe9\r", "caf\xc3\xa9", true},
      {"\xff\x80", "\xc3\xbf\xc2\x80", true},
      {"", "", false},
      {"\r", "", false},
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80", true},  // a surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    auto d = diff::decode_line(c.in);
    EXPECT_EQ(d.text, c.text) << c.in;
    EXPECT_EQ(d.non_utf8, c.non_utf8) << c.in;
  }
}

TEST(DiffDecode, Latin1EveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string t = diff::latin1_to_text(all);
  // The 128 ASCII bytes take one byte each and the 128 high ones two: 384 in all.
  EXPECT_EQ(t.size(), 128u + 2u * 128u);
  EXPECT_EQ(t.substr(0, 128), all.substr(0, 128));
  EXPECT_EQ(t.substr(128, 2), "\xc2\x80");
  EXPECT_EQ(t.substr(t.size() - 2), "\xc3\xbf");
}

TEST(DiffDecode, DecodeTextPerLine) {
  EXPECT_EQ(diff::decode_text("ok\xc3\xa9\nline\n"), "ok\xc3\xa9\nline\n");
  // Only the invalid line is taken as Latin-1; the valid UTF-8 line stays.
  EXPECT_EQ(diff::decode_text("\xc3\xa9\n\xe9\r\nend"), "\xc3\xa9\n\xc3\xa9\r\nend");
  EXPECT_EQ(diff::decode_text(""), "");
}

// One file with one hunk holding a single added line; the optionals not set here stay none.
diff::FileDiff sample() {
  diff::FileDiff f;
  f.old_path = "a.txt";
  f.new_path = "a.txt";
  f.additions = 1;
  diff::Hunk h;
  h.old_start = 1;
  h.old_count = 0;
  h.new_start = 1;
  h.new_count = 1;
  h.lines.push_back({diff::LineKind::add, std::nullopt, 1u, "x", false});
  f.hunks.push_back(h);
  return f;
}

TEST(DiffRecords, HashFollowsFields) {
  auto a = sample();
  auto b = sample();
  EXPECT_EQ(hash_of(a), hash_of(b));
  // The feed changes twice: the presence word goes from 0 to 1, and 50,000,000 ticks follow it.
  b.mtime = diff::FileTime{} + std::chrono::seconds(5);
  EXPECT_NE(hash_of(a), hash_of(b));
  auto c = sample();
  c.hunks[0].lines[0].no_newline = true;
  EXPECT_NE(hash_of(a), hash_of(c));
  // A text is terminated, so moving bytes between neighbouring texts changes the feed.
  auto d = sample();
  // Joined, both pairs of paths read "a.txta.txt", so the bytes written between the texts have to
  // tell them apart.
  d.old_path = "a.tx";
  d.new_path = "ta.txt";
  EXPECT_NE(hash_of(a), hash_of(d));
}

TEST(DiffRecords, SideHashAndDebug) {
  Fnv f;
  diff::hash_into(f, diff::SideSource::commit("ab"));
  // Eight bytes of variant number 0, two of id and the 0xFF end mark make 11. The length is given
  // because the string would otherwise stop at its first zero.
  EXPECT_EQ(f.bytes, std::string("\0\0\0\0\0\0\0\0ab\xff", 11));
  Fnv g;
  diff::hash_into(g, diff::SideSource::worktree());
  // The 2 comes first because words are fed little-endian; a side that is not a commit feeds no
  // id.
  EXPECT_EQ(g.bytes, std::string("\2\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(diff::SideSource::commit("ab").debug_text(), "Commit(ab)");
  EXPECT_EQ(diff::SideSource::index().debug_text(), "Index");
}

}  // namespace

#include "diff/json.h"

namespace {

TEST(DiffRecords, JsonKeysInFieldOrder) {
  auto f = sample();
  f.similarity = 87;
  f.file_type = diff::FileType{diff::FileKind::image, "PNG image"};
  // Set on purpose: the key list below has no mtime, even when the record holds one.
  f.mtime = diff::FileTime{};
  const auto j = diff::to_json(f);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Order counts here, so a JSON object that sorted its keys would fail. Optionals that are none,
  // such as old_mode, still have a key, with null as its value.
  EXPECT_EQ(keys, (std::vector<std::string>{"old_path", "new_path", "status", "binary", "untracked", "old_mode",
                                            "new_mode", "similarity", "additions", "deletions", "non_utf8", "old_oid",
                                            "new_oid", "old_size", "new_size", "file_type", "too_large", "lfs",
                                            "hunks"}));
  EXPECT_EQ(j["status"], "modified");
  EXPECT_EQ(j["similarity"], 87);
  EXPECT_TRUE(j["old_mode"].is_null());
  EXPECT_EQ(j["file_type"].dump(), R"({"kind":"image","label":"PNG image"})");
  EXPECT_EQ(j["hunks"][0]["lines"][0].dump(),
            R"({"kind":"add","old_no":null,"new_no":1,"text":"x","no_newline":false})");
}

}  // namespace
