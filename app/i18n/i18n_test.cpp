/*
 * Covers three areas: the contents of the embedded catalogue, pseudo-localisation, and how the
 * loader picks its languages. Tests that need exact text mostly build their own Loader through
 * english(), with explicit options, so the environment cannot change the result. The few that call
 * i18n::t use the process-wide loader and thus the environment of the test run. The catalogue
 * tests parse the same embedded text as the loader and look at the parsed messages directly.
 */
#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "assets/embedded.h"
#include "i18n/fluent.h"
#include "testing/fixtures.h"

namespace {

// Throws when the file is not embedded, which fails the calling test. The view points at the
// embedded text itself.
std::string_view catalogue() { return assets::embedded_text("en-US/vantrel-app.ftl").value(); }

// Sets neither a language nor system languages, so the fallback alone is loaded.
i18n::Loader english(std::optional<std::string> pseudo = std::nullopt) {
  i18n::Loader::Options o;
  o.pseudo = std::move(pseudo);
  return i18n::Loader(o);
}

TEST(I18n, UnknownIdNamesTheId) {
  EXPECT_EQ(i18n::t("no-such-id"), "No localization for id: \"no-such-id\"");
}

TEST(Catalogue, ParsesWholeWithEveryGroupInOrder) {
  auto text = catalogue();
  auto res = i18n::fluent::parse(text);
  for (const auto& e : res.errors) ADD_FAILURE() << "line " << e.line << ": " << e.message;
  // An exact count: adding or removing a message means changing this number, as with the groups
  // and the notes below.
  EXPECT_EQ(res.messages.size(), 666u);
  std::set<std::string> ids;
  // insert().second is false for an id seen before, so a repeated id is named in the failure.
  for (const auto& m : res.messages) EXPECT_TRUE(ids.insert(m.id).second) << m.id;
  // LF line ends, the last line ended too, no byte-order mark, and the
  // ellipsis as one character.
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  EXPECT_TRUE(text.ends_with("\n"));
  EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
  EXPECT_EQ(text.find("..."), std::string_view::npos);
  std::vector<std::string> groups;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("## ")) groups.push_back(line.substr(3));
  // Compares the order as well as the names. "### " lines are not collected, since their third
  // character is not a space.
  EXPECT_EQ(groups, (std::vector<std::string>{
                        "Menu bar", "Settings", "Shared", "Window: tabs, the repository rail, toasts and dialogs",
                        "Times and dates", "Scope bar: what the tab shows, as a sentence (\"paging vs main · All changes\")",
                        "Sidebar: its tabs, the commit box's one line, and the History tab",
                        "Repository view: sidebar, commit list, diff header and status bar", "Fetch, pull and push",
                        "Commit box and the commit list's menu", "Comments and sending feedback to an agent",
                        "Branch picker", "Diff view", "Comments", "File history", "Window controls on Windows"}));
  int notes = 0;
  for (const auto& m : res.messages) notes += !m.comment.empty();
  EXPECT_EQ(notes, 29);
}

// Every variable a pattern uses, and the keys its selectors try.
void collect(const i18n::fluent::Pattern& p, std::map<std::string, std::vector<i18n::fluent::VariantKey>>& vars,
             std::set<std::string>& refs) {
  // Fills vars and refs for one pattern and calls itself for the patterns inside variants, so
  // nested selectors are found as well.
  for (const auto& el : p) {
    const auto* pl = std::get_if<i18n::fluent::Placeable>(&el);
    if (!pl) continue;
    const auto& e = *pl->expression;
    // The bare index creates an entry with an empty key list, which marks a variable that is just
    // printed. A selector on the same variable adds its keys to that entry.
    if (e.kind == i18n::fluent::Expression::Variable) vars[e.name];
    if (e.kind == i18n::fluent::Expression::MessageReference) refs.insert(e.name);
    if (e.kind == i18n::fluent::Expression::Select) {
      for (const auto& v : e.variants) {
        // Takes the selector's name as a variable name. Two selectors on the same variable put
        // their keys in one list.
        vars[e.selector->name].push_back(v.key);
        collect(v.value, vars, refs);
      }
    }
  }
}

TEST(Catalogue, EveryMessageFormatsWithItsArgumentsInEveryVariant) {
  auto res = i18n::fluent::parse(catalogue());
  i18n::fluent::Bundle bundle("en-US");
  bundle.add_resource(res);
  bundle.set_use_isolating(false);
  for (const auto& m : res.messages) {
    std::map<std::string, std::vector<i18n::fluent::VariantKey>> vars;
    std::set<std::string> refs;
    collect(*m.value, vars, refs);
    // A referenced message is formatted with the same arguments, so its variables have to be
    // supplied too. collect may add to refs while this loop walks it, because inserting into a
    // std::set leaves its iterators valid.
    for (const auto& r : refs) {
      // ASSERT leaves the test here, before the next line would dereference a message that does
      // not exist.
      ASSERT_TRUE(bundle.has_message(r)) << m.id << " refers to " << r;
      collect(*bundle.message(r)->value, vars, refs);
    }
    // One run per variant key of each selector (a plain value for the rest).
    std::vector<i18n::Args> runs(1);
    // Builds all combinations of the selector keys: one variable with 3 keys and another with 2
    // give 6 runs. A variable without keys is added to the runs there are and does not multiply
    // them.
    for (const auto& [name, keys] : vars) {
      if (keys.empty()) {
        for (auto& run : runs) run.emplace_back(name, "«" + name + "»");
        continue;
      }
      std::vector<i18n::Args> next;
      for (const auto& run : runs) {
        for (const auto& k : keys) {
          // Copies the run, since each key extends the same starting arguments in its own way.
          auto a = run;
          // Turns a key into an argument that selects it: a numeric key is passed as its number,
          // "one" as 1, "other" as 7, and another word as text.
          if (k.numeric) a.emplace_back(name, k.number);
          else if (k.name == "one") a.emplace_back(name, 1);
          else if (k.name == "other") a.emplace_back(name, 7);
          else a.emplace_back(name, k.name);
          next.push_back(std::move(a));
        }
      }
      runs = std::move(next);
    }
    std::set<std::string> seen;
    for (const auto& args : runs) {
      std::vector<std::string> errors;
      auto text = bundle.format(m.id, args, &errors);
      ASSERT_TRUE(text) << m.id;
      // errors.front() is evaluated on failure alone, so an empty list is no problem.
      EXPECT_TRUE(errors.empty()) << m.id << ": " << errors.front();
      EXPECT_FALSE(text->empty()) << m.id;
      // A missing argument or reference is written in braces, such as "{$count}", so a brace in
      // the result reveals one.
      EXPECT_EQ(text->find_first_of("{}"), std::string::npos) << m.id << ": " << *text;
      seen.insert(*text);
    }
    // Each variant gives its own text.
    std::size_t variants = 0;
    // Uses the longest key list. A message with one key, or with none, cannot show two texts and
    // is passed over.
    for (const auto& [name, keys] : vars) variants = std::max(variants, keys.size());
    if (variants > 1) {
      // Asks for at least two different texts over all runs, which fails when a selector has no
      // effect on the message.
      EXPECT_GT(seen.size(), 1u) << m.id;
    }
  }
}

// Pins the wording of single messages, above all on both sides of a plural: 0, 1 and a larger
// count. Some cases aim at the default variant, such as the unit "weeks" or month 13, and others
// vary two counts independently, as in discard-all-mixed-detail.
TEST(Catalogue, TextsOfSelectorsReferencesAndNames) {
  auto l = english();
  struct Case {
    const char* id;
    i18n::Args args;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"app-name", {}, "Vantrel"},
      {"window-title", {{"repo", "paging"}}, "paging — Vantrel"},
      {"menu-check-updates", {}, "Check for Updates…"},
      {"menu-toggle-layout", {}, "Unified / Split"},
      {"commits", {{"count", 1}}, "1 commit"},
      {"commits", {{"count", 0}}, "0 commits"},
      {"commits", {{"count", 2}}, "2 commits"},
      {"state-conflicts", {{"count", 0}}, "no conflicts left"},
      {"state-conflicts", {{"count", 1}}, "1 conflicted file"},
      {"state-conflicts", {{"count", 4}}, "4 conflicted files"},
      {"status-context", {{"count", 1}}, "1 line of context"},
      {"status-context", {{"count", 5}}, "5 lines of context"},
      {"context-lines", {{"count", 1}}, "1 line"},
      {"composer-all", {{"count", 1}}, "Commit 1 changed file"},
      {"composer-all", {{"count", 3}}, "Commit all 3 changed files"},
      {"stash-section", {{"count", 1}}, "STASH"},
      {"stash-section", {{"count", 4}}, "STASHES · 4"},
      {"discard-all-mixed-detail",
       {{"count", 1}, {"untracked", 3}},
       "Unstaged changes to 1 file will be lost, and 3 untracked files deleted."},
      {"discard-all-mixed-detail",
       {{"count", 2}, {"untracked", 1}},
       "Unstaged changes to 2 files will be lost, and 1 untracked file deleted."},
      {"time-span", {{"unit", "hours"}, {"count", 3}}, "3h"},
      {"time-span", {{"unit", "weeks"}, {"count", 2}}, "2mo"},
      {"time-ago", {{"unit", "minutes"}, {"count", 5}}, "5m ago"},
      {"month-short", {{"month", 1}}, "Jan"},
      {"month-short", {{"month", 13}}, "Dec"},
      {"date", {{"day", 5}, {"month", 3}, {"year", "2026"}}, "5 Mar 2026"},
      {"date-time", {{"date", "5 Mar 2026"}, {"time", "14:05"}}, "5 Mar 2026, 14:05"},
      {"expand-hidden", {{"count", 1}}, "Show the hidden line"},
      {"expand-hidden", {{"count", 9}}, "Show all 9 hidden lines"},
      {"history-commits-more", {{"count", 1}}, "Latest commit"},
      {"history-commits-more", {{"count", 50}}, "Latest 50 commits"},
      {"commit-parents", {{"count", 2}}, "parents"},
      {"toast-reopen-failed", {{"name", "repo"}}, "Couldn't reopen repo from last time"},
      {"worktree-remove-detail-dirty",
       {{"count", 1}, {"path", "/w/x"}},
       "The folder /w/x is deleted, and its 1 uncommitted file with it."},
      {"sync-pull-then-push-tip",
       {{"count", 2}, {"upstream", "origin/main"}, {"ahead", 1}},
       "Pull 2 commits from origin/main. Yours (1) can be pushed after."},
      {"sync-publish-tip", {{"branch", "main"}, {"remote", "a remote"}}, "Push main to a remote and track it"},
      {"sync-up-to-date-tip",
       {{"branch", "main"}, {"upstream", "origin/main"}},
       "main is up to date with origin/main. Click to fetch."},
      {"settings-git-wont-run", {{"error", "Access is denied."}}, "It won't run: Access is denied."},
      {"history-find-hint", {{"enter", "Enter"}}, "Type to filter · Enter shows its history · esc goes back"},
  };
  // The id is streamed so that a failure names its case; EXPECT lets the remaining cases run.
  for (const auto& c : cases) EXPECT_EQ(l.format(c.id, c.args), c.expected) << c.id;
  auto about = l.format("about-detail", {{"version", "1.1.17"}});
  EXPECT_TRUE(about.starts_with("Version 1.1.17\n\nA fast git review tool for you and your agents.\n\n")) << about;
  // The start is compared as text, and the rest just by its number of line breaks.
  EXPECT_EQ(std::count(about.begin(), about.end(), '\n'), 5);
  // The two spaces after the colon belong to the message and must survive parsing.
  EXPECT_EQ(l.format("empty-terminal", {{"command", "vantrel open ."}}), "or from a terminal:  vantrel open .");
}

TEST(Catalogue, TranslatorNotesSitAboveTheirMessages) {
  auto res = i18n::fluent::parse(catalogue());
  std::map<std::string, std::string> notes;
  for (const auto& m : res.messages)
    if (!m.comment.empty()) notes[m.id] = m.comment;
  EXPECT_EQ(notes.at("settings-context-all"), "Shown in the context-lines stepper in place of a number.");
  // A comment is kept as plain text, so a placeable written in it is not resolved.
  EXPECT_EQ(notes.at("sync-pulled-restore-clash"), "{ $pulled } is sync-up-to-date or sync-pulled.");
  EXPECT_TRUE(notes.contains("time-span"));
  EXPECT_TRUE(notes.contains("history-commits-more"));
  // A message with no comment right above it must not pick up an earlier one.
  EXPECT_FALSE(notes.contains("commits"));
}

// Every id the app's code looks up with t("...") is in the catalogue.
TEST(Catalogue, HoldsEveryIdTheCodeLooksUp) {
  auto l = english();
  // The first group keeps names that end in t, such as "format(", from matching, while "i18n::t("
  // passes because of the colon. The delimiter re is needed because the pattern itself contains a
  // quote right after a parenthesis. Calls whose id is not a literal are not seen.
  const std::regex call(R"re((?:^|[^A-Za-z0-9_])t\(\s*"([^"]+)")re");
  // Counts the matches so that a scan that finds no sources cannot pass unnoticed.
  std::size_t found = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(VANTREL_APP_SOURCE_DIR)) {
    auto path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
    // Tests look up ids that are meant to be absent, such as "no-such-id".
    if (path.filename().string().ends_with("_test.cpp")) continue;
    std::ifstream in(path);
    std::stringstream buf;
    buf << in.rdbuf();
    std::string src = buf.str();
    // The iterator reads from src while it runs, so src has to be a named string. Comments are
    // searched like code, so an id in an example call must exist as well.
    for (std::sregex_iterator it(src.begin(), src.end(), call), end; it != end; ++it) {
      std::string id = (*it)[1];
      ++found;
      EXPECT_TRUE(l.has_message(id)) << path.string() << " looks up \"" << id << "\"";
    }
  }
  // The menus alone look up 35 labels.
  EXPECT_GE(found, 35u);
}

TEST(Pseudo, TheTransformOfOnePiece) {
  struct Case {
    const char* in;
    float factor;
    const char* out;
  };
  // "Fetch" has 5 characters and gets 2 filler letters at 1.4. "x" would get 1 and is raised to
  // the minimum of 2. In "  two words \n" the outer white space stays outside the brackets, and
  // the 4 filler letters skip the inner space. "ab" at the cap of 10 gets 9 * 2 = 18 letters.
  for (const auto& c : std::initializer_list<Case>{
           {"Fetch", 1.4f, "[ƑéţçĥƑé]"},
           {" ago", 1.4f, " [áĝóáĝ]"},
           {"Refreshed", 1.4f, "[ŔéƒŕéšĥéđŔéƒŕ]"},
           {"Fetch", 2.0f, "[ƑéţçĥƑéţçĥ]"},
           {"x", 1.4f, "[ẋẋẋ]"},
           {"·", 1.4f, "[·]"},
           {" ", 1.4f, " "},
           {"", 1.4f, ""},
           {" commits", 1.4f, " [çóɱɱíţšçóɱ]"},
           {"  two words \n", 1.4f, "  [ţŵó ŵóŕđšţŵóŵ] \n"},
           {"Zz 9", 1.4f, "[Žž 9Žž]"},
           {"ü", 1.4f, "[üüü]"},
           // A factor beyond the cap counts as the cap.
           {"ab", 1000.0f, "[áƀáƀáƀáƀáƀáƀáƀáƀáƀáƀ]"},
       }) {
    EXPECT_EQ(i18n::pseudo_localize(c.in, c.factor), c.out) << c.in << " x" << c.factor;
  }
}

TEST(Pseudo, FactorFromTheEnvironmentValue) {
  struct Case {
    const char* value;
    std::optional<float> factor;
  };
  // Above 1 the number itself counts, up to the cap; from there down to just above 0 it is the
  // default factor. Surrounding white space is accepted, but text after the number, hexadecimal
  // and a lone point are not.
  for (const auto& c : std::initializer_list<Case>{
           {"2", 2.0f},
           {" 1.5 ", 1.5f},
           {"\t3e0\n", 3.0f},
           {"0.5", 1.4f},
           {"1", 1.4f},
           {"10", 10.0f},
           {"100", 10.0f},
           {"1e30", 10.0f},
           {"inf", 10.0f},
           {"+4", 4.0f},
           {"0", std::nullopt},
           {"-2", std::nullopt},
           {"nan", std::nullopt},
           {"word", std::nullopt},
           {"", std::nullopt},
           {"2x", std::nullopt},
           {"0x2", std::nullopt},
           {".", std::nullopt},
       }) {
    EXPECT_EQ(i18n::pseudo_factor_from(c.value), c.factor) << "\"" << c.value << "\"";
  }
}

TEST(Pseudo, LoaderBracketsTextPiecesButNotArguments) {
  auto l = english("1.4");
  // An exact float comparison works here, because the parsed text and the literal round to the
  // same value.
  EXPECT_EQ(l.pseudo_factor(), 1.4f);
  // The number is an argument and stays as it is. The literal " commits" keeps its leading space
  // outside the bracket.
  EXPECT_EQ(l.format("commits", {{"count", 5}}), "5 [çóɱɱíţšçóɱ]");
  EXPECT_EQ(l.format("menu-fetch", {}), "[ƑéţçĥƑé]");
  // The dash counts towards the length but is not a letter, so the filler starts with the V of the
  // name.
  EXPECT_EQ(l.format("window-title", {{"repo", "my repo"}}), "my repo [— ṼáñţŕéĺṼáñţ]");
  // The month name is a literal chosen by the number and is transformed. The blank pieces between
  // the parts are returned unchanged.
  EXPECT_EQ(l.format("date", {{"day", 5}, {"month", 3}, {"year", "2026"}}), "5 [ṀáŕṀá] 2026");
  // Each loader's bundles carry their own factor, so this one doubles the text although an earlier
  // loader was created with 1.4.
  auto doubled = english("2");
  EXPECT_EQ(doubled.format("menu-fetch", {}), "[ƑéţçĥƑéţçĥ]");
  // Off for values that ask for nothing.
  for (const char* off : {"0", "-1", "word", ""}) EXPECT_EQ(english(off).format("menu-fetch", {}), "Fetch") << off;
  // A huge factor is capped: the text grows at most tenfold.
  auto huge = english("1e9");
  EXPECT_EQ(huge.pseudo_factor(), 10.0f);
  // At the cap "Fetch" becomes 5 + 45 letters of two bytes each plus the brackets, 102 bytes.
  EXPECT_LT(huge.format("menu-fetch", {}).size(), 200u);
}

TEST(Loader, EveryLanguageRequestGivesEnglish) {
  struct Case {
    std::optional<std::string> lang;
    std::vector<std::string> system;
  };
  // Covers a language that is not offered, texts that are not identifiers (one merely for its
  // leading space), "en", which matches en-US by its language subtag, and system lists with and
  // without a match.
  for (const auto& c : std::initializer_list<Case>{{"fr-FR", {}},
                                                  {"xx-YY", {}},
                                                  {"not a language", {}},
                                                  {" en-US", {}},
                                                  {"en", {}},
                                                  {std::nullopt, {"de-DE", "en-GB"}},
                                                  {std::nullopt, {}}}) {
    i18n::Loader::Options o;
    o.lang = c.lang;
    o.system_languages = c.system;
    i18n::Loader l(o);
    // The list has exactly one entry, so the fallback is not loaded a second time when the request
    // has already matched it.
    EXPECT_EQ(l.languages(), std::vector<std::string>{"en-US"}) << c.lang.value_or("(unset)");
    EXPECT_EQ(l.format("menu-pull", {}), "Pull");
    EXPECT_EQ(l.format("nope", {}), "No localization for id: \"nope\"");
  }
}

TEST(Loader, LanguageIdentifiersAndNegotiation) {
  // Among the valid ones are a numeric region, a variant that starts with a digit and a language
  // of three letters.
  for (const char* ok : {"en", "en-US", "en_US", "fr", "zh-Hant-TW", "es-419", "de-CH-1901", "root", "haw"})
    EXPECT_TRUE(i18n::is_language_identifier(ok)) << ok;
  // An empty subtag, a wrong length or a foreign character is enough to refuse the text;
  // "en.UTF-8" fails on the point, which does not separate subtags.
  for (const char* bad : {"", " en", "en-", "e", "englishlanguage", "en-US-x", "12", "en--US", "en.UTF-8"})
    EXPECT_FALSE(i18n::is_language_identifier(bad)) << bad;
  std::vector<std::string> offered = {"en-US", "fr-FR", "fr-CA"};
  // Without an exact match, all French entries come in the order offered.
  EXPECT_EQ(i18n::negotiate_languages({"fr"}, offered, "en-US"), (std::vector<std::string>{"fr-FR", "fr-CA", "en-US"}));
  EXPECT_EQ(i18n::negotiate_languages({"fr-CA"}, offered, "en-US"),
            (std::vector<std::string>{"fr-CA", "fr-FR", "en-US"}));
  // "de" matches nothing, and "en-GB" brings in en-US, which is also the fallback and is not
  // repeated.
  EXPECT_EQ(i18n::negotiate_languages({"de", "en-GB"}, offered, "en-US"), std::vector<std::string>{"en-US"});
  EXPECT_EQ(i18n::negotiate_languages({}, offered, "en-US"), std::vector<std::string>{"en-US"});
}

TEST(Loader, EmbeddedFileSource) {
  i18n::Localizations files;
  EXPECT_EQ(files.file_names(), std::vector<std::string>{"en-US/vantrel-app.ftl"});
  EXPECT_EQ(files.languages(), std::vector<std::string>{"en-US"});
  ASSERT_EQ(files.file("en-US/vantrel-app.ftl").size(), 1u);
  // Compares addresses, not contents: the file is a view of the embedded text and no copy is made.
  EXPECT_EQ(files.file("en-US/vantrel-app.ftl")[0].data(), catalogue().data());
  EXPECT_EQ(files.file("en-US\\vantrel-app.ftl").size(), 1u);
  // Upper and lower case and a trailing space both matter; the backslash above is the one
  // difference that is forgiven.
  EXPECT_TRUE(files.file("en-us/vantrel-app.ftl").empty());
  EXPECT_TRUE(files.file("en-US/vantrel-app.ftl ").empty());
  EXPECT_TRUE(files.file("fr-FR/vantrel-app.ftl").empty());
}

TEST(Loader, OptionsComeFromTheEnvironment) {
  using testing_support::ScopedEnv;
  {
    ScopedEnv lang("VANTREL_LANG", "fr-FR");
    ScopedEnv pseudo("VANTREL_PSEUDO", " 2 ");
    ScopedEnv language("LANGUAGE", "de_DE:pt_BR.UTF-8:C");
    // LC_ALL has to be unset, since it is asked before LC_MESSAGES and the first value found ends
    // the search. For the same reason LANG needs no setting here.
    ScopedEnv all("LC_ALL", std::nullopt);
    ScopedEnv messages("LC_MESSAGES", "nl_NL.UTF-8@euro");
    auto o = i18n::options_from_environment();
    EXPECT_EQ(o.lang, "fr-FR");
    // The value is stored untrimmed; pseudo_factor_from trims it when the loader reads it.
    EXPECT_EQ(o.pseudo, " 2 ");
    // The entries of LANGUAGE come first, without "C", and then the locale. Encodings and
    // modifiers are gone and "_" has become "-".
    EXPECT_EQ(o.system_languages, (std::vector<std::string>{"de-DE", "pt-BR", "nl-NL"}));
    EXPECT_EQ(i18n::Loader(o).pseudo_factor(), 2.0f);
  }
  {
    // Values that are not UTF-8 count as unset.
    ScopedEnv lang("VANTREL_LANG", "\xff\xfe");
    // One invalid byte discards the whole value; the leading "2" is not used.
    ScopedEnv pseudo("VANTREL_PSEUDO", "2\xff");
    auto o = i18n::options_from_environment();
    EXPECT_FALSE(o.lang);
    EXPECT_FALSE(o.pseudo);
  }
}

// The threads may meet in the first use of the process-wide loader, if no earlier test has created
// it. The exact texts expected below need an environment without VANTREL_PSEUDO.
TEST(Loader, LookupsFromManyThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes to its own element and nothing is reallocated.
  std::vector<std::string> got(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { got[i] = i18n::t("commits", {{"count", i}}); });
  // The results may be read after the joins and not before.
  for (auto& t : threads) t.join();
  EXPECT_EQ(got[1], "1 commit");
  EXPECT_EQ(got[7], "7 commits");
}

}  // namespace
