/*
 * Runs the manifest reader on JSON texts written in place, and the archive choice on a Manifest
 * filled by hand, so neither a server nor a file is involved. Fault cases look for a part of the
 * error text only, which leaves the words around it free to change.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>

namespace {

using updater::parse_manifest;

// The reader takes the signature as plain text and does not decode it, so any string will do here.
constexpr const char* ASSET = R"({"url": "files/app.tar.gz", "signature": "sig"})";

// Adds only the outer braces. Cases about an unclosed object or a top-level array are written out
// whole instead.
std::string manifest(const std::string& fields) { return "{" + fields + "}"; }

TEST(UpdaterManifest, ReadsTheFields) {
  // The unknown key "extra" holds an array with an object in it. Both levels must be popped again
  // before "assets" is met, or that object would not be recognised as the asset table. The white
  // space around the document is accepted too.
  auto m = parse_manifest(R"(  {"version": "1.2.0", "notes_url": "https://x/notes", "extra": [1, {"a": 2}],
    "assets": {"linux-x86_64": )" + std::string(ASSET) + R"(, "windows-x86_64": {"url": "u", "signature": "s", "more": null}}}
  )");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->version, "1.2.0");
  EXPECT_EQ(m->notes_url, "https://x/notes");
  ASSERT_EQ(m->assets.size(), 2u);
  EXPECT_EQ(m->assets.at("linux-x86_64").url, "files/app.tar.gz");
  EXPECT_EQ(m->assets.at("linux-x86_64").signature, "sig");
  // An empty asset table is valid to the reader; a build without an archive is reported only by
  // choose_archive.
  auto null_notes = parse_manifest(R"({"version": "1.2.0", "notes_url": null, "assets": {}})");
  ASSERT_TRUE(null_notes);
  EXPECT_FALSE(null_notes->notes_url);
  // The same asset key twice keeps the later value.
  auto twice = parse_manifest(R"({"version": "1", "assets": {"k": {"url": "a", "signature": "s"}, "k": {"url": "b", "signature": "s"}}})");
  // Each "k" object opens a level with its own set of seen keys, so "url" in both of them is no
  // duplicate.
  ASSERT_TRUE(twice) << twice.error().to_string();
  EXPECT_EQ(twice->assets.at("k").url, "b");
}

TEST(UpdaterManifest, Faults) {
  struct Case {
    std::string text;
    std::string error;  // a part of the error's text
  } cases[] = {
      {manifest(R"("version": "1.2.0")"), "missing field `assets`"},
      {manifest(R"("assets": {})"), "missing field `version`"},
      {manifest(R"("version": "1", "version": "2", "assets": {})"), "duplicate field `version`"},
      {manifest(R"("version": "1", "assets": {"k": {"url": "a", "url": "b", "signature": "s"}})"), "duplicate field `url`"},
      {manifest(R"("version": 1, "assets": {})"), "expected a string for `version`"},
      {manifest(R"("version": "1", "notes_url": 3, "assets": {})"), "expected a string or null for `notes_url`"},
      {manifest(R"("version": "1", "assets": [])"), "expected an object for `assets`"},
      {manifest(R"("version": "1", "assets": {"k": {"url": "a"}})"), "missing field `signature` in the asset `k`"},
      {manifest(R"("version": "1", "assets": {}) trailing)"), "line 1, column"},
      {R"({"version": "1", )", "parse error"},
      {"[]", "expected the manifest object"},
  };
  for (const Case& c : cases) {
    auto m = parse_manifest(c.text);
    // Must be an ASSERT, since the next line reads the error, which only a failed result has.
    ASSERT_FALSE(m) << c.text;
    EXPECT_NE(m.error().to_string().find(c.error), std::string::npos) << c.text << "\n" << m.error().to_string();
  }
  // Duplicates of keys nobody reads are skipped like the keys themselves.
  EXPECT_TRUE(parse_manifest(manifest(R"("x": 1, "x": 2, "version": "1", "assets": {})")));
}

TEST(UpdaterManifest, ArchiveAddress) {
  updater::Manifest m;
  m.version = "1.2.0";
  // One, two or no leading slashes must all end in exactly one slash between the base and the
  // path.
  for (const char* url : {"/files/app.tar.gz", "//files/app.tar.gz", "files/app.tar.gz"}) {
    m.assets["linux-x86_64"] = {url, "sig"};
    auto a = updater::choose_archive(m, "linux-x86_64", "https://releases.example/vantrel");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->url, "https://releases.example/vantrel/files/app.tar.gz") << url;
    EXPECT_EQ(a->signature, "sig");
  }
  // An address that holds "://" comes back unchanged, and the release base plays no part.
  m.assets["linux-x86_64"] = {"https://cdn.example/x.tar.gz", "sig"};
  EXPECT_EQ(updater::choose_archive(m, "linux-x86_64", "https://r")->url, "https://cdn.example/x.tar.gz");
  // This message is the one place where choose_archive uses the manifest's version.
  auto missing = updater::choose_archive(m, "other-arm", "https://r");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "no other-arm build in 1.2.0");
}

}  // namespace
