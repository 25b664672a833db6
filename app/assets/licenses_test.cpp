/*
 * Builds the whole bundle afresh in each test and checks its file order, inventory, page and plain
 * text. The tests pick files by position, 2 for the plain text, 3 for the page and 4 for the
 * inventory, so the order checked by the first test is what the others stand on. The parsed
 * inventory then serves as the reference for the page and the text, whose component count and
 * names have to agree with it.
 */
#include "assets/licenses.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

namespace {

// Counts matches that do not overlap, since the search resumes behind each one: "aa" is found once
// in "aaa". The searched text must not be empty, or the position would stop advancing.
std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + what.size())) ++n;
  return n;
}

TEST(LicenseBundle, FilesInOrder) {
  auto files = assets::license_bundle();
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  // Has to stop the test when it fails, because begin() + 5 below needs at least five paths.
  ASSERT_GE(paths.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 5),
            (std::vector<std::string>{"LICENSE", "OFL.txt", "THIRD_PARTY_NOTICES.txt", "index.html", "inventory.json"}));
  for (std::size_t i = 5; i < paths.size(); ++i) EXPECT_TRUE(paths[i].starts_with("sources/")) << paths[i];
  EXPECT_TRUE(files[0].bytes.starts_with("MIT License"));
  EXPECT_NE(files[1].bytes.find("SIL OPEN FONT LICENSE"), std::string::npos);
  EXPECT_NE(files[1].bytes.find("Version 1.1"), std::string::npos);
}

TEST(LicenseBundle, InventoryListsEveryComponentWithItsLicence) {
  auto files = assets::license_bundle();
  auto j = nlohmann::json::parse(files[4].bytes);
  ASSERT_TRUE(j.is_object());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The two keys are "components" and "mpl_sources", both read below, so a further key in the
  // output fails here.
  EXPECT_EQ(keys.size(), 2u);
  std::set<std::string> names;
  for (const auto& c : j.at("components")) {
    names.insert(c.at("name").get<std::string>());
    for (const char* key : {"version", "declared", "repository", "source"})
      EXPECT_FALSE(c.at(key).get<std::string>().empty()) << key;
    EXPECT_FALSE(c.at("selected").empty());
  }
  for (const char* must : {"Qt Base (Core, Gui, Widgets, D-Bus)", "Qt SVG", "ICU", "PCRE2", "{fmt}",
                           "JSON for Modern C++", "JetBrains Mono", "tree-sitter", "tree-sitter-rust", "librsvg", "cairo",
                           "GLib", "OpenEXR", "Imath", "stb_image"})
    EXPECT_TRUE(names.contains(must)) << must;
  EXPECT_TRUE(j.at("mpl_sources").is_array());
  // Pretty-printed.
  EXPECT_NE(files[4].bytes.find("\n  \"components\": [\n"), std::string::npos);
}

TEST(LicenseBundle, PageHasItsPartsAndSharesRepeatedNotices) {
  auto files = assets::license_bundle();
  const std::string& html = files[3].bytes;
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(html.find("Content-Security-Policy"), std::string::npos);
  EXPECT_NE(html.find("<title>Vantrel — Open Source Licenses</title>"), std::string::npos);
  EXPECT_NE(html.find("Licenses and Open Source Notices"), std::string::npos);
  for (const char* id : {"id=\"search\"", "id=\"count\"", "id=\"packages\"", "id=\"mpl\"", "id=\"components\"",
                         "placeholder=\"Name or license\"", "href=\"THIRD_PARTY_NOTICES.txt\"", "href=\"#vantrel\""})
    EXPECT_NE(html.find(id), std::string::npos) << id;
  auto inventory = nlohmann::json::parse(files[4].bytes);
  // The style and script mention data-component too, but without the opening "<p ", so they do not
  // add to the count.
  EXPECT_EQ(count(html, "<p data-component>"), inventory.at("components").size());
  // The app's own licence is the first box.
  auto first = html.find("<details ");
  EXPECT_EQ(html.find("<details id=\"vantrel\""), first);
  // Both Qt modules use the same LGPL text: one box, used by both.
  EXPECT_EQ(count(html, "Version 3, 29 June 2007"), 2u);  // the LGPL's and the GPL's
  EXPECT_EQ(count(html, "GNU LESSER GENERAL PUBLIC LICENSE\n                       Version 3"), 1u);
  // The SVG renderer, cairo and GLib share one LGPL 2.1 box too.
  EXPECT_EQ(count(html, "Version 2.1, February 1999"), 1u);
  std::smatch m;
  // Captures the users between "Used by: " and the next tag. The summary holds the notice's title
  // because several components share the text; a box with one user would show the component and
  // file name there.
  std::regex lgpl(R"(<summary>GNU Lesser General Public License, version 3</summary>\n<p>Used by: ([^<]*)</p>)");
  ASSERT_TRUE(std::regex_search(html, m, lgpl));
  EXPECT_EQ(m[1].str(), "Qt Base (Core, Gui, Widgets, D-Bus) 6.4.2, Qt SVG 6.4.2");
  // Notice texts are escaped inside the page.
  EXPECT_EQ(html.find("<https://www.gnu.org"), std::string::npos);
  // The check above would also pass if the address had vanished from the texts; finding the
  // escaped form shows that it is there and was converted.
  EXPECT_NE(html.find("&lt;https://www.gnu.org"), std::string::npos);
  // Search texts are lower case.
  std::regex notice(R"re(data-notice="([^"]*)")re");
  // Walks all data-notice attributes of the page; group 1 is the value between the quotes.
  for (auto it = std::sregex_iterator(html.begin(), html.end(), notice); it != std::sregex_iterator(); ++it) {
    std::string v = (*it)[1];
    EXPECT_EQ(std::count_if(v.begin(), v.end(), [](char c) { return c >= 'A' && c <= 'Z'; }), 0) << v;
  }
}

TEST(LicenseBundle, PlainTextNoticesOnePerDistinctText) {
  auto files = assets::license_bundle();
  const std::string& text = files[2].bytes;
  // Has to match the rule the plain text is written with, 72 equal signs and a line feed.
  const std::string rule = std::string(72, '=') + "\n";
  // The app's own, Qt's two shared texts, ICU, PCRE2, fmt, JSON, the font,
  // and the highlighter's sources.
  EXPECT_GE(count(text, rule), 9u);
  // Every component is named on a "Used by" line.
  std::string used_by;
  // Collects the "Used by" lines into one string. Each piece runs from the line feed before the
  // label up to the next one, and the added comma closes the last name of a line. Searching on
  // from pos + 1 keeps the same line from being found twice.
  for (auto pos = text.find("\nUsed by: "); pos != std::string::npos; pos = text.find("\nUsed by: ", pos + 1))
    used_by += text.substr(pos, text.find('\n', pos + 1) - pos) + ",";
  auto inventory = nlohmann::json::parse(files[4].bytes);
  for (const auto& c : inventory.at("components")) {
    std::string who = c.at("name").get<std::string>() + " " + c.at("version").get<std::string>();
    // The space before and the comma after pin down a whole entry, so "tree-sitter" with its
    // version is not satisfied by a longer name that contains it.
    EXPECT_TRUE(used_by.find(" " + who + ",") != std::string::npos) << who;
  }
  // Checks the exact layout of the app's own entry, from the rule through the blank line to the
  // first words of the licence.
  EXPECT_NE(text.find(rule + "Vantrel — LICENSE\nUsed by: Vantrel\n\nMIT License"), std::string::npos);
  EXPECT_NE(text.find("{fmt} 9.1.0 — MIT\n"), std::string::npos);
  EXPECT_NE(text.find("every build variant"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n"));
}

}  // namespace
