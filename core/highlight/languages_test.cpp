/*
 * Checks the language table's own rules and then the lookups by path, "#!" line and name, mostly
 * through lists of inputs with the expected row index. The indices are written as plain numbers,
 * so reordering the table breaks these tests. They share no state and can run in any order.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "highlight/languages.h"

namespace {

using highlight::language_for_name;
using highlight::language_for_path;
using highlight::language_for_shebang;
using highlight::LANGUAGES;

TEST(Languages, TableInvariants) {
  // Pins the first row, the OBJC row and the last row, so a row inserted or dropped before them
  // shows up as a shifted name.
  EXPECT_EQ(LANGUAGES[0].name(), "rust");
  EXPECT_EQ(LANGUAGES[29].name(), "objc");
  EXPECT_EQ(LANGUAGES[69].name(), "gitattributes");
  // One set for each column, shared by all rows: a string may appear once in a column but again in
  // another, as "tsx" does.
  std::set<std::string> names, exts, files, interps;
  auto lower = [](std::string_view s) {
    for (char c : s)
      if (c >= 'A' && c <= 'Z') return false;
    return true;
  };
  for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
    const auto& row = LANGUAGES[i];
    ASSERT_FALSE(row.names.empty()) << i;
    // Holds in both directions: the OBJC row must have a content check and no other row may have
    // one.
    EXPECT_EQ(row.content_check != nullptr, i == highlight::OBJC) << i;
    for (auto n : row.names) EXPECT_TRUE(names.insert(std::string(n)).second && lower(n)) << n;
    for (auto e : row.extensions) EXPECT_TRUE(exts.insert(std::string(e)).second && lower(e)) << e;
    for (auto f : row.file_names) {
      EXPECT_TRUE(files.insert(std::string(f)).second) << f;
      // pattern_matches compares a starred pattern with the file name alone, which has no slash,
      // so such a pattern would be dead.
      EXPECT_FALSE(f.ends_with('*') && f.find('/') != std::string_view::npos) << f;
    }
    for (auto p : row.interpreters) EXPECT_TRUE(interps.insert(std::string(p)).second && lower(p)) << p;
  }
  // Every extension, file name and interpreter finds its own row.
  for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
    // Also fails if a file-name pattern of another row captures "x." plus the extension.
    for (auto e : LANGUAGES[i].extensions) EXPECT_EQ(language_for_path("x." + std::string(e)), i) << e;
    for (auto n : LANGUAGES[i].names) EXPECT_EQ(language_for_name(n), i) << n;
    // Fails for an entry that ends in a digit or a dot, because the lookup strips those from its
    // key.
    for (auto p : LANGUAGES[i].interpreters)
      EXPECT_EQ(language_for_shebang("#!/usr/bin/" + std::string(p) + "\n"), i) << p;
  }
}

// Reused by the "#!" and name tests, where `path` holds the text or the name to look up.
struct PathCase {
  std::string path;
  std::optional<std::size_t> lang;
};

TEST(Languages, ForPath) {
  const std::optional<std::size_t> none;
  // The Makefile pair shows that patterns heed case, while "main.RS" and "view.M" show that
  // extensions don't.
  const std::vector<PathCase> cases = {
      {"src/main.RS", 0},
      {"Src/Makefile", 26},
      {"src/MAKEFILE", none},
      {"rebar.config", 51},
      {"composer.lock", 6},
      {"Dockerfile", 25},
      {"Dockerfile.prod", 25},
      {"app.dockerfile", 25},
      {"Makefile.in", 26},
      {"a/.ssh/config", 60},
      {".ssh/config", 60},
      {"config", none},
      {"b.ssh/config", none},
      {"archive.tar.gz", none},
      {"README", none},
      {"name.", none},
      {".bashrc", 9},
      {"Foo.hs-boot", 36},
      {"lib.c++", 8},
      {"dir/", none},
      {"", none},
      {"x\\y.py", 1},
      {"deep/path/CMakeLists.txt", 42},
      {"notes.txt", none},
      {"view.M", 29},
  };
  for (const auto& c : cases) EXPECT_EQ(language_for_path(c.path), c.lang) << c.path;
}

TEST(Languages, ForShebang) {
  const std::optional<std::size_t> none;
  // A directory is removed from the first word but not from the word after env, which is why the
  // "/usr/bin/python3" case expects no language.
  const std::vector<PathCase> cases = {
      {"#!/usr/bin/env python3\nprint()", 1},
      {"#!/usr/bin/python3.11\n", 1},
      {"#! /bin/sh -e\n", 9},
      {"#!/usr/bin/env -S deno run\n", 2},
      {"#!/usr/bin/env NODE_ENV=production node\n", 2},
      {"#!/usr/bin/env /usr/bin/python3\n", none},
      {"#!/usr/local/bin/tsx\n", 3},
      {"#!/usr/bin/env\n", none},
      {"#!", none},
      {"#!\nbash", none},
      {" #!/bin/sh\n", none},
      {"#!/bin/bash\r\necho", 9},
      {"#!/usr/bin/perl5.36", 48},
      {"#!/usr/bin/3.1", none},
      {"#!/usr/bin/PYTHON\n", 1},
      {"", none},
      {"#!\xff\xfe", none},
  };
  for (const auto& c : cases) EXPECT_EQ(language_for_shebang(c.path), c.lang) << c.path;
}

TEST(Languages, ObjcCheck) {
  EXPECT_TRUE(highlight::looks_like_objc("// header\n   #import <Foundation/Foundation.h>\n"));
  EXPECT_TRUE(highlight::looks_like_objc("\t@end"));
  EXPECT_TRUE(highlight::looks_like_objc("x\n\xe2\x80\x83@interface Foo"));  // em space
  EXPECT_FALSE(highlight::looks_like_objc("function y = model(x)\n  y = x;\nend\n"));
  EXPECT_FALSE(highlight::looks_like_objc("x = 1 #import\n"));
  EXPECT_FALSE(highlight::looks_like_objc(""));
  EXPECT_TRUE(highlight::LANGUAGES[highlight::OBJC].content_check("#include <a.h>"));
}

TEST(Languages, ForName) {
  const std::optional<std::size_t> none;
  const std::vector<PathCase> cases = {
      {"Python", 1}, {"PY", 1}, {"C++", 8}, {"markdown_inline", 21}, {"Objective-C", 29},
      {"  rb\t", 13}, {"\u3000rb\u00a0", 13}, {"ruby3", none}, {"", none}, {"regex", 47},
  };
  for (const auto& c : cases) EXPECT_EQ(language_for_name(c.path), c.lang) << c.path;
}

}  // namespace
