/*
 * Checks how the application state becomes JSON text and is read back, how stored values are
 * brought into range, and how the state file and its folders are found, read and replaced. The
 * text tests compare serialize and parse with two literal files, so a change in key order, spacing
 * or number form fails here. Reading and range checks are separate steps: parse keeps odd numbers
 * of the right type, and normalize or the width functions correct them afterwards. The tests that
 * touch the disk work in a TempDir of their own, and those that call load first point
 * VANTREL_CONFIG_DIR at it.
 */
#include "state/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>

#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// The exact text of a default-constructed AppState, without a newline after the closing brace. It
// also serves as the old content that a failed write must leave in place.
constexpr std::string_view DEFAULT_FILE = R"({
  "repos": [],
  "active": 0,
  "sidebar_hidden": false,
  "rail_width": 0.0,
  "sidebar_width": 0.0,
  "layout": "Unified",
  "context": 3,
  "ignore_whitespace": false,
  "font_size": 13.0,
  "tab_width": 4,
  "show_whitespace": "Off",
  "tab_position": "Top",
  "theme": "Dark",
  "auto_update": true,
  "auto_fetch": true,
  "fetch_interval": 5,
  "git_path": null,
  "commit_drafts": {},
  "commit_all_confirmed": false,
  "one_branch": []
})";

constexpr std::string_view FULL_FILE = R"({
  "repos": [
    "/src/shop",
    "/work/\"api\"\\x"
  ],
  "active": 1,
  "sidebar_hidden": true,
  "rail_width": 224.0,
  "sidebar_width": 312.5,
  "layout": "Split",
  "context": 9999,
  "ignore_whitespace": true,
  "font_size": 15.0,
  "tab_width": 8,
  "show_whitespace": "Leading",
  "tab_position": "Left",
  "theme": "HighContrast",
  "auto_update": false,
  "auto_fetch": false,
  "fetch_interval": 60,
  "git_path": "/opt/git/bin/git",
  "commit_drafts": {
    "/src/shop/.git#main": "Fix the totals\n\n\tTabbed \u0001 ünïcode"
  },
  "commit_all_confirmed": true,
  "one_branch": [
    "/a/.git",
    "/b/.git"
  ]
})";

// The state that serializes to FULL_FILE. It is not equal to what parse returns for that file,
// because one_branch here is unsorted and holds a repeat.
state::AppState full_state() {
  state::AppState st;
  st.repos = {"/src/shop", "/work/\"api\"\\x"};
  st.active = 1;
  st.sidebar_hidden = true;
  st.rail_width = 224;
  st.sidebar_width = 312.5f;
  auto& s = st.settings;
  s.layout = state::DiffLayout::Split;
  s.context = 9999;
  s.ignore_whitespace = true;
  s.font_size = 15;
  s.tab_width = 8;
  s.show_whitespace = state::ShowWhitespace::Leading;
  s.tab_position = state::TabPosition::Left;
  s.theme = state::ThemeChoice::HighContrast;
  s.auto_update = false;
  s.auto_fetch = false;
  s.fetch_interval = 60;
  s.git_path = "/opt/git/bin/git";
  // A \x escape takes in every hex digit after it, so the space is what ends \x01; a digit or a
  // letter from a to f in its place would change the byte.
  st.commit_drafts = {{"/src/shop/.git#main", "Fix the totals\n\n\tTabbed \x01 ünïcode"}};
  st.commit_all_confirmed = true;
  // Three entries that are written as two: "/a/.git", then "/b/.git" once.
  st.one_branch = {"/b/.git", "/a/.git", "/b/.git"};
  return st;
}

TEST(StateFile, DefaultsAreWrittenExactly) { EXPECT_EQ(state::serialize(state::AppState{}), DEFAULT_FILE); }

TEST(StateFile, FullRecordIsWrittenExactlyWithOneBranchSortedAndMerged) {
  EXPECT_EQ(state::serialize(full_state()), FULL_FILE);
}

TEST(StateFile, FullFileReadsBack) {
  state::AppState expected = full_state();
  // The file holds the sorted and merged list, so the expected state needs it in that form too.
  expected.one_branch = {"/a/.git", "/b/.git"};
  EXPECT_EQ(state::parse(FULL_FILE), expected);
  EXPECT_EQ(state::serialize(state::parse(FULL_FILE)), FULL_FILE);
}

// The text has the fewest digits that still read back as the same float: 0.1f gives "0.1", not the
// longer digits it would have as a double. Whole numbers keep ".0", so 13 is written as "13.0".
TEST(StateFile, FloatsUseTheShortestSinglePrecisionForm) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {{13, "13.0"}, {224, "224.0"}, {12.5f, "12.5"}, {0.1f, "0.1"}, {-3, "-3.0"}, {1.0f / 3, "0.33333334"}};
  for (auto& c : cases) EXPECT_EQ(state::format_float(c.value), c.text) << c.text;
}

// The text must be exactly one strict JSON object, so a trailing comma, a comment, text after the
// object or a byte that is not UTF-8 rejects all of it. Several cases carry "active": 2 to show
// that nothing read before the error is kept; the result has active 0.
TEST(StateFile, TextsThatAreNotOneObjectGiveTheDefaults) {
  for (const char* text : {"", "   \n\t", "[]", "{\"active\": 2,}", "// c\n{}", "{\"active\": 2} x", "null", "{\"active\": 2",
                           "\xff{\"active\": 2}"}) {
    EXPECT_EQ(state::parse(text), state::AppState{}) << text;
  }
  // Blank space and line ends around the object are allowed, so here the 2 is kept.
  state::AppState two;
  two.active = 2;
  EXPECT_EQ(state::parse(" \r\n{\"active\": 2}\n\t "), two);
}

// One bad field takes its default; every other field, the tabs above all,
// is kept.
TEST(StateFile, BadFieldsFallBackOneByOne) {
  // Names are matched with their case, so "dark" is not "Dark". Whole-number fields refuse 3.0 and
  // 1e2 although their values are whole. 4294967296 is one more than 32 unsigned bits hold,
  // 18446744073709551616 one more than 64 bits hold, and 1e300 is too large for a float.
  struct Case {
    const char* member;
  } cases[] = {
      {R"("theme": "dark")"},          {R"("layout": "Sideways")"},      {R"("context": -1)"},
      {R"("context": 3.0)"},           {R"("context": 1e2)"},            {R"("context": 4294967296)"},
      {R"("active": "1")"},            {R"("tab_width": -4)"},           {R"("fetch_interval": 5.5)"},
      {R"("sidebar_hidden": 1)"},      {R"("font_size": "13")"},         {R"("rail_width": 1e300)"},
      {R"("git_path": 5)"},            {R"("commit_drafts": [])"},       {R"("one_branch": "x")"},
      {R"("theme": {"Dark": null})"},  {R"("auto_fetch": null)"},        {R"("active": 18446744073709551616)"},
  };
  for (auto& c : cases) {
    // The two good fields stand in the same object as the bad one, so rejecting the whole text
    // would lose them and fail the comparison. The whole number 400 is accepted for a float field.
    std::string text = std::string(R"({"repos": ["/r/one", "/r/two"], "sidebar_width": 400, )") + c.member + "}";
    state::AppState st = state::parse(text);
    state::AppState expected;
    expected.repos = {"/r/one", "/r/two"};
    expected.sidebar_width = 400;
    EXPECT_EQ(st, expected) << c.member;
  }
}

// A known field given twice is treated as bad: context goes back to 3, not to 5 or 7. Inside
// commit_drafts the later text wins, and a repeated unknown key changes nothing.
TEST(StateFile, RepeatedFieldKeysTakeTheDefaultAndOtherRepeatsAreHarmless) {
  state::AppState st = state::parse(
      R"({"repos": ["/r"], "context": 5, "context": 7, "x": 1, "x": 2,
          "commit_drafts": {"k#main": "old", "k#main": "new"}})");
  state::AppState expected;
  expected.repos = {"/r"};
  expected.commit_drafts = {{"k#main", "new"}};
  EXPECT_EQ(st, expected);
}

// Values of the right type come back as stored even when normalize would change them, such as
// context 100000, tab_width 3 and fetch_interval 7. An empty git_path stays an empty path here,
// which is different from the nullopt that null gives.
TEST(StateFile, AcceptedFormsAndUnknownKeys) {
  state::AppState st = state::parse(R"({"font_size": 14, "context": 100000, "git_path": "", "extra": {"a": [1]},
      "tab_width": 3, "fetch_interval": 7, "rail_width": 100, "theme": "System", "show_whitespace": "All"})");
  EXPECT_EQ(st.settings.font_size, 14.0f);
  EXPECT_EQ(st.settings.context, 100000u);
  EXPECT_EQ(st.settings.git_path, fs::path(""));
  EXPECT_EQ(st.settings.tab_width, 3u);
  EXPECT_EQ(st.settings.fetch_interval, 7u);
  EXPECT_EQ(st.rail_width, 100.0f);
  EXPECT_EQ(st.settings.theme, state::ThemeChoice::System);
  EXPECT_EQ(st.settings.show_whitespace, state::ShowWhitespace::All);
  EXPECT_EQ(state::parse(R"({"git_path": null})").settings.git_path, std::nullopt);
  // The unknown key is gone at the next write.
  EXPECT_EQ(state::serialize(state::parse(R"({"extra": 1})")), DEFAULT_FILE);
}

// A bad entry costs only itself, and the entries around it keep their order.
TEST(StateFile, ListEntriesThatAreNotTextsAreLeftOut) {
  state::AppState st = state::parse(R"({"repos": ["/a", 3, null, "/b"], "one_branch": [1, "/k"],
      "commit_drafts": {"a": "x", "b": 2}})");
  EXPECT_EQ(st.repos, (std::vector<fs::path>{"/a", "/b"}));
  EXPECT_EQ(st.one_branch, (std::vector<std::string>{"/k"}));
  EXPECT_EQ(st.commit_drafts, (std::unordered_map<std::string, std::string>{{"a", "x"}}));
}

// Context is capped at 9999. The font size is rounded to a whole number, halves upwards, and held
// between 10 and 20: 12.49 gives 12, 12.5 gives 13 and 25 gives 20. An unlisted tab width such as
// 3 or 0 becomes 4, an unlisted interval such as 7 or 0 becomes 5, and an empty git path becomes
// unset.
TEST(StateFile, Normalize) {
  // One function puts the tested value into the input, the other puts the wanted result into the
  // expected settings. They are plain function pointers, so the lambdas in the table can't capture
  // anything.
  struct Case {
    const char* what;
    void (*set)(state::Settings&);
    void (*expect)(state::Settings&);
  } cases[] = {
      {"context 100000", [](state::Settings& s) { s.context = 100000; }, [](state::Settings& s) { s.context = 9999; }},
      {"context 9999", [](state::Settings& s) { s.context = 9999; }, [](state::Settings& s) { s.context = 9999; }},
      {"context 0", [](state::Settings& s) { s.context = 0; }, [](state::Settings& s) { s.context = 0; }},
      {"font 12.5", [](state::Settings& s) { s.font_size = 12.5f; }, [](state::Settings& s) { s.font_size = 13; }},
      {"font 12.49", [](state::Settings& s) { s.font_size = 12.49f; }, [](state::Settings& s) { s.font_size = 12; }},
      {"font 25", [](state::Settings& s) { s.font_size = 25; }, [](state::Settings& s) { s.font_size = 20; }},
      {"font 9.4", [](state::Settings& s) { s.font_size = 9.4f; }, [](state::Settings& s) { s.font_size = 10; }},
      {"font -30", [](state::Settings& s) { s.font_size = -30; }, [](state::Settings& s) { s.font_size = 10; }},
      {"tab 3", [](state::Settings& s) { s.tab_width = 3; }, [](state::Settings& s) { s.tab_width = 4; }},
      {"tab 2", [](state::Settings& s) { s.tab_width = 2; }, [](state::Settings& s) { s.tab_width = 2; }},
      {"tab 8", [](state::Settings& s) { s.tab_width = 8; }, [](state::Settings& s) { s.tab_width = 8; }},
      {"tab 0", [](state::Settings& s) { s.tab_width = 0; }, [](state::Settings& s) { s.tab_width = 4; }},
      {"interval 7", [](state::Settings& s) { s.fetch_interval = 7; }, [](state::Settings& s) { s.fetch_interval = 5; }},
      {"interval 0", [](state::Settings& s) { s.fetch_interval = 0; }, [](state::Settings& s) { s.fetch_interval = 5; }},
      {"interval 30", [](state::Settings& s) { s.fetch_interval = 30; }, [](state::Settings& s) { s.fetch_interval = 30; }},
      {"interval 1", [](state::Settings& s) { s.fetch_interval = 1; }, [](state::Settings& s) { s.fetch_interval = 1; }},
      {"empty git", [](state::Settings& s) { s.git_path = ""; }, [](state::Settings& s) { s.git_path.reset(); }},
      {"git kept", [](state::Settings& s) { s.git_path = "/g"; }, [](state::Settings& s) { s.git_path = "/g"; }},
  };
  for (auto& c : cases) {
    state::Settings in, expected;
    // Light is not the default theme, so a normalize that started from fresh settings would fail
    // in every row.
    in.theme = expected.theme = state::ThemeChoice::Light;  // other fields pass unchanged
    c.set(in);
    c.expect(expected);
    EXPECT_EQ(state::normalize(in), expected) << c.what;
  }
}

TEST(StateFile, StoredWidths) {
  // Zero or less counts as no stored width and gives the default, 224.
  EXPECT_EQ(state::rail_width_from_stored(0), 224);
  EXPECT_EQ(state::rail_width_from_stored(-5), 224);
  // The rail is either narrow at 84 or at least 180 wide, and the change comes at 130: 129.9 drops
  // to 84 while 130 goes up to 180. The upper end is 320.
  EXPECT_EQ(state::rail_width_from_stored(100), 84);
  EXPECT_EQ(state::rail_width_from_stored(129.9f), 84);
  EXPECT_EQ(state::rail_width_from_stored(130), 180);
  EXPECT_EQ(state::rail_width_from_stored(250), 250);
  EXPECT_EQ(state::rail_width_from_stored(900), 320);
  // The sidebar has no narrow form: zero gives 300, and other widths are held between 220 and 560.
  EXPECT_EQ(state::sidebar_width_from_stored(0), 300);
  EXPECT_EQ(state::sidebar_width_from_stored(10), 220);
  EXPECT_EQ(state::sidebar_width_from_stored(400), 400);
  EXPECT_EQ(state::sidebar_width_from_stored(1000), 560);
}

// A tab folder whose name is not UTF-8 is left out; the rest still saves.
TEST(StateFile, PathsThatAreNotUtf8AreLeftOut) {
  state::AppState st;
  st.repos = {"/ok/one", fs::path("/bad/\xff\xfe"), "/ok/two"};
  // Index 2 is "/ok/two". Once the entry before it is left out, the written index has to drop to
  // 1, or it would point past the end of the list.
  st.active = 2;
  // The byte 0xC3 starts a two-byte UTF-8 character whose second byte is absent, so this path
  // can't be written as JSON text either.
  st.settings.git_path = fs::path("/bin/\xc3");
  std::vector<fs::path> left_out;
  std::string text = state::serialize(st, &left_out);
  state::AppState back = state::parse(text);
  EXPECT_EQ(back.repos, (std::vector<fs::path>{"/ok/one", "/ok/two"}));
  EXPECT_EQ(back.active, 1u);  // still "/ok/two"
  EXPECT_EQ(back.settings.git_path, std::nullopt);
  // The git path is reported along with the tabs, after them.
  EXPECT_EQ(left_out, (std::vector<fs::path>{fs::path("/bad/\xff\xfe"), fs::path("/bin/\xc3")}));
}

TEST(StateFile, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
  TempDir dir;
  // The folder "sub" does not exist yet, so the first write has to create it.
  fs::path file = dir.path() / "sub" / "state.json";
  ASSERT_TRUE(state::write_file_atomically(file, "first"));
  ASSERT_TRUE(state::write_file_atomically(file, "second"));
  EXPECT_EQ(testing_support::read_file(file), "second");
  // One entry in the folder means that no temporary file was left beside the state file.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// A write that runs out of space keeps the old file whole.
TEST(StateFile, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  fs::path file = dir.path() / "state.json";
  ASSERT_TRUE(state::write_file_atomically(file, std::string(DEFAULT_FILE)));
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
  // ignored the write fails with an error instead, and the function can return false.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // FULL_FILE is far longer than 16 bytes, so the write must fail. Only the soft limit is lowered,
  // because an unprivileged process could not raise a lowered hard limit again.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool ok = state::write_file_atomically(file, std::string(FULL_FILE));
  // Limit and handler hold for the whole process, so both are put back before any expectation that
  // could print or return early.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(testing_support::read_file(file), DEFAULT_FILE);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(StateFile, LoadReadsTheConfigurationFolder) {
  TempDir dir;
  ScopedEnv env("VANTREL_CONFIG_DIR", dir.str());
  EXPECT_EQ(state::AppState::load(), state::AppState{});  // no file yet
  testing_support::write_file(dir.path() / "state.json", FULL_FILE);
  EXPECT_EQ(state::AppState::load().settings.theme, state::ThemeChoice::HighContrast);
  // An object that is never closed gives the defaults, neither active 3 nor the theme loaded
  // before.
  testing_support::write_file(dir.path() / "state.json", "{\"active\": 3");
  EXPECT_EQ(state::AppState::load(), state::AppState{});
}

// A state path that is not a regular file is not read, and the start does
// not wait on it: a FIFO would hold a plain open until something writes.
TEST(StateFile, LoadGivesTheDefaultsForWhatIsNotARegularFileAndSaysWhy) {
  struct Case {
    const char* what;
    // Puts the object under test at the path where load looks for the state file.
    std::function<void(const fs::path&)> make;
    const char* said;
  } cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "it is a FIFO, not a regular file"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "it is a folder, not a regular file"},
      {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "it is a character device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Set before the loading thread starts and kept until after it has ended, because load looks
    // the folder up on that thread.
    ScopedEnv env("VANTREL_CONFIG_DIR", dir.str());
    const fs::path file = dir.path() / "state.json";
    c.make(file);
    ::testing::internal::CaptureStderr();
    // Loading runs on its own thread so that a load which hangs shows up as a failure after ten
    // seconds. The link to /dev/zero matters as well: reading it would never reach an end.
    auto loading = std::async(std::launch::async, [] { return state::AppState::load(); });
    const bool ended = loading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
      // Lets a reader stuck in the open of the FIFO go on, so the test ends.
      const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    // Waiting for the result comes before the captured output is collected, since the message is
    // written on the loading thread.
    const state::AppState st = loading.get();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended) << "the load waited on the state file";
    EXPECT_EQ(st, state::AppState{});
    EXPECT_NE(said.find(file.string()), std::string::npos) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // What was there is left as it was.
    EXPECT_FALSE(fs::is_regular_file(file));
  }
}

TEST(StateFile, ReadStateTextReadsOnlyARegularFile) {
  TempDir dir;
  const fs::path file = dir.path() / "state.json";
  // A value that is neither empty nor an error shows that the call really clears the reason when
  // the file is missing.
  std::string why = "unset";
  EXPECT_EQ(state::read_state_text(file, &why), std::nullopt);
  EXPECT_EQ(why, "");  // missing: nothing to say
  EXPECT_EQ(state::not_regular_file(file), std::nullopt);

  // Larger than one read, so the whole file is put together.
  std::string big(200000, 'x');
  // The different ending makes a lost or misplaced last piece visible, which a run of equal
  // letters would hide.
  big += "end";
  testing_support::write_file(file, big);
  EXPECT_EQ(state::read_state_text(file, &why), big);
  EXPECT_EQ(state::not_regular_file(file), std::nullopt);
  // A link to a regular file is read through.
  fs::create_symlink(file, dir.path() / "link.json");
  EXPECT_EQ(state::read_state_text(dir.path() / "link.json"), big);
  EXPECT_EQ(state::not_regular_file(dir.path() / "link.json"), std::nullopt);

  const fs::path fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The returned words are the ones that load's message puts between "it is" and "not a regular
  // file".
  EXPECT_EQ(state::not_regular_file(fifo), std::optional<std::string>("a FIFO"));
  EXPECT_EQ(state::not_regular_file(dir.path()), std::optional<std::string>("a folder"));

  // Root can read a file whatever its mode bits say, so this case can't be set up when the tests
  // run as root.
  if (::geteuid() != 0) {
    const fs::path locked = dir.path() / "locked.json";
    testing_support::write_file(locked, "{}");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    EXPECT_EQ(state::read_state_text(locked, &why), std::nullopt);
    EXPECT_EQ(why, "Permission denied");
  }
}

// VANTREL_CONFIG_DIR comes first and puts the cache in its "cache" subfolder. Set but empty it
// still counts, giving an empty folder and the relative "cache"; a value that is not UTF-8 is
// passed over. The XDG variables are next, but only with an absolute path, so "relative" and ""
// fall through to HOME. With none of them there is no folder at all.
TEST(StateFolders, FromTheEnvironment) {
  struct Case {
    std::optional<std::string> vantrel, xdg_config, xdg_cache, home;
    std::optional<fs::path> config, cache;
  } cases[] = {
      {"/cfg", "/x", "/y", "/h", fs::path("/cfg"), fs::path("/cfg/cache")},
      {"", "/x", "/y", "/h", fs::path(""), fs::path("cache")},
      {"/bad\xff", "/x", "/y", "/h", fs::path("/x/vantrel"), fs::path("/y/vantrel")},
      {std::nullopt, "/x", "/y", "/h", fs::path("/x/vantrel"), fs::path("/y/vantrel")},
      {std::nullopt, "relative", "", "/h", fs::path("/h/.config/vantrel"), fs::path("/h/.cache/vantrel")},
      {std::nullopt, std::nullopt, std::nullopt, "/h", fs::path("/h/.config/vantrel"), fs::path("/h/.cache/vantrel")},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (auto& c : cases) {
    // These last for one turn of the loop, so no row sees the variables of the row before it.
    ScopedEnv a("VANTREL_CONFIG_DIR", c.vantrel), b("XDG_CONFIG_HOME", c.xdg_config), d("XDG_CACHE_HOME", c.xdg_cache),
        e("HOME", c.home);
    EXPECT_EQ(state::config_dir(), c.config) << c.vantrel.value_or("-");
    EXPECT_EQ(state::cache_dir(), c.cache) << c.vantrel.value_or("-");
  }
  ScopedEnv a("VANTREL_CONFIG_DIR", "/cfg");
  EXPECT_EQ(state::state_file(), fs::path("/cfg/state.json"));
}

}  // namespace
