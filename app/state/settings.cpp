/*
 * Turns the state file's text into an AppState and back, and does the disk access and folder
 * lookup around that. On the way in, load finds the path, read_state_text takes the bytes and
 * parse hands each top-level member to read_field, which replaces a default only with a value of
 * the accepted form. On the way out, serialize builds the text through Writer and
 * write_file_atomically puts it in place. The keys in read_field and serialize must stay equal, or
 * a field is written and never read back. Parsing does not call normalize or the two width
 * functions, so numbers stay as stored until a caller applies them.
 */
#include "state/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_set>

#include "base/utf8.h"
#include "framework/app.h"

namespace state {

namespace {

using Json = nlohmann::json;

// Compares the text with name() of each listed variant, so reading and writing share one spelling.
// The match is exact: "Split" is found, "split" gives none.
template <class E, std::size_t N>
std::optional<E> variant_named(const std::array<E, N>& all, std::string_view text) {
  for (E v : all)
    if (name(v) == text) return v;
  return std::nullopt;
}

// Each array has to list every variant of its enum: one left out would still be written by name()
// but would come back as the default.
constexpr std::array ALL_LAYOUTS{DiffLayout::Unified, DiffLayout::Split};
constexpr std::array ALL_WHITESPACE{ShowWhitespace::Off, ShowWhitespace::Leading, ShowWhitespace::All};
constexpr std::array ALL_TAB_POSITIONS{TabPosition::Top, TabPosition::Left};
constexpr std::array ALL_THEMES{ThemeChoice::System, ThemeChoice::Dark, ThemeChoice::Light, ThemeChoice::HighContrast};

// One field's reader: assigns the field when the value has the accepted form.
// A field that is not assigned keeps its default.
std::optional<std::uint64_t> unsigned_value(const Json& v, std::uint64_t max) {
  // The JSON library holds a non-negative integer literal as unsigned, so 3 passes while -3 and
  // 3.0 end in none. With a 32-bit maximum, 4294967296 gives none too, where a bare cast would
  // wrap it to 0.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= max) return n;
    return std::nullopt;
  }
  // "-0" is read as a signed zero.
  if (v.is_number_integer() && v.get<std::int64_t>() == 0) return 0;
  return std::nullopt;
}

std::optional<float> float_value(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  // Checked before the cast because converting a double beyond float's range is undefined: 1e39
  // gives none and the field keeps its default.
  if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) return std::nullopt;
  return static_cast<float>(d);
}

template <class E, std::size_t N>
void read_enum(const Json& v, const std::array<E, N>& all, E& out) {
  if (!v.is_string()) return;
  if (auto e = variant_named(all, v.get_ref<const std::string&>())) out = *e;
}

void read_bool(const Json& v, bool& out) {
  if (v.is_boolean()) out = v.get<bool>();
}

std::vector<std::string> string_list(const Json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& e : v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Reads one top-level member into the record; unknown keys do nothing.
void read_field(AppState& st, const std::string& key, const Json& v) {
  Settings& s = st.settings;
  if (key == "repos") {
    st.repos.clear();
    // A value that is not an array gives an empty list here, which equals the default; in an
    // array, the entries that are not strings are dropped and the rest keep their order.
    for (auto& p : string_list(v)) st.repos.emplace_back(std::move(p));
  } else if (key == "active") {
    if (auto n = unsigned_value(v, std::numeric_limits<std::size_t>::max())) st.active = *n;
  } else if (key == "sidebar_hidden") {
    read_bool(v, st.sidebar_hidden);
  } else if (key == "rail_width") {
    if (auto f = float_value(v)) st.rail_width = *f;
  } else if (key == "sidebar_width") {
    if (auto f = float_value(v)) st.sidebar_width = *f;
  } else if (key == "layout") {
    read_enum(v, ALL_LAYOUTS, s.layout);
  } else if (key == "context") {
    if (auto n = unsigned_value(v, std::numeric_limits<std::uint32_t>::max())) s.context = static_cast<std::uint32_t>(*n);
  } else if (key == "ignore_whitespace") {
    read_bool(v, s.ignore_whitespace);
  } else if (key == "font_size") {
    if (auto f = float_value(v)) s.font_size = *f;
  } else if (key == "tab_width") {
    if (auto n = unsigned_value(v, std::numeric_limits<std::size_t>::max())) s.tab_width = *n;
  } else if (key == "show_whitespace") {
    read_enum(v, ALL_WHITESPACE, s.show_whitespace);
  } else if (key == "tab_position") {
    read_enum(v, ALL_TAB_POSITIONS, s.tab_position);
  } else if (key == "theme") {
    read_enum(v, ALL_THEMES, s.theme);
  } else if (key == "auto_update") {
    read_bool(v, s.auto_update);
  } else if (key == "auto_fetch") {
    read_bool(v, s.auto_fetch);
  } else if (key == "fetch_interval") {
    if (auto n = unsigned_value(v, std::numeric_limits<std::uint32_t>::max()))
      s.fetch_interval = static_cast<std::uint32_t>(*n);
  } else if (key == "git_path") {
    // null is what serialize writes when there is no path. A value that is neither null nor a
    // string leaves the field alone.
    if (v.is_null()) s.git_path.reset();
    if (v.is_string()) s.git_path = std::filesystem::path(v.get<std::string>());
  } else if (key == "commit_drafts") {
    if (!v.is_object()) return;
    for (const auto& [k, text] : v.items())
      if (text.is_string()) st.commit_drafts[k] = text.get<std::string>();
  } else if (key == "commit_all_confirmed") {
    read_bool(v, st.commit_all_confirmed);
  } else if (key == "one_branch") {
    st.one_branch = string_list(v);
  }
}

void append_string(std::string& out, std::string_view s) {
  // Only ever called with UTF-8, so the dump cannot throw.
  out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Builds one JSON object as text, with members in the order of the calls. The opening brace comes
// with the first member, so at least one must be written before finish.
class Writer {
 public:
  // The value goes in unquoted and unescaped, so it must already be JSON: a number, true, false or
  // null. Free text belongs in string_member.
  void member(std::string_view key, std::string_view raw_value) {
    open_member(key);
    out_ += raw_value;
  }
  void string_member(std::string_view key, std::string_view value) {
    open_member(key);
    append_string(out_, value);
  }
  void list_member(std::string_view key, const std::vector<std::string>& items) {
    open_member(key);
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_ += "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      out_ += i ? ",\n    " : "\n    ";
      append_string(out_, items[i]);
    }
    out_ += "\n  ]";
  }
  void map_member(std::string_view key, const std::unordered_map<std::string, std::string>& map) {
    open_member(key);
    if (map.empty()) {
      out_ += "{}";
      return;
    }
    out_ += "{";
    bool first = true;
    // The map is unordered, so equal drafts may be written in a different order from one save to
    // the next; parsing does not depend on it.
    for (const auto& [k, v] : map) {
      out_ += first ? "\n    " : ",\n    ";
      first = false;
      append_string(out_, k);
      out_ += ": ";
      append_string(out_, v);
    }
    out_ += "\n  }";
  }
  // Callable only on an rvalue, because it moves the buffer out and leaves the writer spent.
  std::string finish() && {
    out_ += "\n}";
    return std::move(out_);
  }

 private:
  void open_member(std::string_view key) {
    // An empty buffer marks the first member, which gets the brace; later ones get the comma that
    // ends the member before.
    out_ += out_.empty() ? "{\n  " : ",\n  ";
    append_string(out_, key);
    out_ += ": ";
  }
  std::string out_;
};

const char* bool_text(bool b) { return b ? "true" : "false"; }

// The environment variable when it is set and UTF-8.
std::optional<std::string> utf8_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

// An XDG base folder: the variable when it holds an absolute path, else
// $HOME joined with the fallback.
std::optional<std::filesystem::path> xdg_base(const char* var, const char* home_fallback) {
  const char* v = std::getenv(var);
  // A relative or empty value is passed over as if the variable were unset, and $HOME is tried
  // next.
  if (v && v[0] == '/') return std::filesystem::path(v);
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::filesystem::path(home) / home_fallback;
  return std::nullopt;
}

}  // namespace

std::string_view name(DiffLayout v) { return v == DiffLayout::Split ? "Split" : "Unified"; }
std::string_view name(ShowWhitespace v) {
  switch (v) {
    case ShowWhitespace::Leading: return "Leading";
    case ShowWhitespace::All: return "All";
    default: return "Off";
  }
}
std::string_view name(TabPosition v) { return v == TabPosition::Left ? "Left" : "Top"; }
std::string_view name(ThemeChoice v) {
  switch (v) {
    case ThemeChoice::System: return "System";
    case ThemeChoice::Light: return "Light";
    case ThemeChoice::HighContrast: return "HighContrast";
    default: return "Dark";
  }
}

const Settings& Settings::global(const fw::App& app) { return app.global<Settings>(); }

// Rounding comes before clamping: 12.5 becomes 13, 9.6 becomes 10 and 24 becomes 20.
Settings normalize(Settings s) {
  s.context = std::min<std::uint32_t>(s.context, 9999);
  // std::round rounds halves away from zero.
  s.font_size = std::clamp(std::round(s.font_size), 10.0f, 20.0f);
  if (s.tab_width != 2 && s.tab_width != 4 && s.tab_width != 8) s.tab_width = 4;
  constexpr std::array<std::uint32_t, 7> intervals{1, 2, 5, 10, 15, 30, 60};
  // An interval off the list goes to 5, not to its nearest neighbour: 55 becomes 5, not 60.
  if (std::find(intervals.begin(), intervals.end(), s.fetch_interval) == intervals.end()) s.fetch_interval = 5;
  if (s.git_path && s.git_path->empty()) s.git_path.reset();
  return s;
}

AppState parse(std::string_view text) {
  AppState st;
  if (!utf8::valid(text)) return st;
  // Top-level keys seen more than once: which of the values was meant is
  // unknown, so such a field keeps its default.
  std::unordered_set<std::string> seen, repeated;
  // The finished object keeps one value per key, so repeats can only be noticed during parsing.
  // Depth 1 means keys of the root object; equal keys inside commit_drafts are not counted. For
  // {"context": 5, "context": 9} the second insert fails, the key is marked as repeated and
  // context stays 3. Returning true keeps every element.
  Json::parser_callback_t note_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      const auto& k = parsed.get_ref<const std::string&>();
      if (!seen.insert(k).second) repeated.insert(k);
    }
    return true;
  };
  // With exceptions off, a syntax error yields a discarded value, which the next line turns into
  // the defaults.
  Json root = Json::parse(text.begin(), text.end(), note_keys, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (root.is_discarded() || !root.is_object()) return st;
  for (const auto& [key, value] : root.items()) {
    if (repeated.contains(key)) continue;
    read_field(st, key, value);
  }
  return st;
}

std::string format_float(float value) {
  std::string s = fmt::format("{}", value);
  // A text with a point or an exponent is already recognisable as a float: 224 becomes 224.0,
  // while 12.5 and 1e+20 stay as they are.
  if (std::isfinite(value) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string serialize(const AppState& st, std::vector<std::filesystem::path>* left_out) {
  auto skip = [&](const std::filesystem::path& p) {
    if (left_out) left_out->push_back(p);
  };
  std::vector<std::string> repos;
  // The active index counts only the tabs that are written.
  std::size_t active = st.active;
  for (std::size_t i = 0; i < st.repos.size(); ++i) {
    const auto& p = st.repos[i];
    if (utf8::valid(p.native())) {
      repos.push_back(p.native());
    } else {
      skip(p);
      // Only paths dropped before the active tab shift it: with three tabs, active 2 and the first
      // one dropped, 1 is written. If the active tab itself is dropped, the index stays and names
      // the tab that followed, if there is one.
      if (i < st.active) --active;
    }
  }
  std::vector<std::string> one_branch(st.one_branch.begin(), st.one_branch.end());
  // std::unique removes only neighbouring duplicates, so the sort must come first; it also makes
  // the written order independent of the input's.
  std::sort(one_branch.begin(), one_branch.end());
  one_branch.erase(std::unique(one_branch.begin(), one_branch.end()), one_branch.end());

  const Settings& s = st.settings;
  Writer w;
  w.list_member("repos", repos);
  w.member("active", std::to_string(active));
  w.member("sidebar_hidden", bool_text(st.sidebar_hidden));
  w.member("rail_width", format_float(st.rail_width));
  w.member("sidebar_width", format_float(st.sidebar_width));
  w.string_member("layout", name(s.layout));
  w.member("context", std::to_string(s.context));
  w.member("ignore_whitespace", bool_text(s.ignore_whitespace));
  w.member("font_size", format_float(s.font_size));
  w.member("tab_width", std::to_string(s.tab_width));
  w.string_member("show_whitespace", name(s.show_whitespace));
  w.string_member("tab_position", name(s.tab_position));
  w.string_member("theme", name(s.theme));
  w.member("auto_update", bool_text(s.auto_update));
  w.member("auto_fetch", bool_text(s.auto_fetch));
  w.member("fetch_interval", std::to_string(s.fetch_interval));
  if (s.git_path && utf8::valid(s.git_path->native())) {
    w.string_member("git_path", s.git_path->native());
  } else {
    // An unset path and an unwritable one both become null, but only the second is reported to the
    // caller.
    if (s.git_path) skip(*s.git_path);
    w.member("git_path", "null");
  }
  // Drafts come from texts typed in the app; a key or text that is not UTF-8
  // could only come from a broken caller and is left out.
  std::unordered_map<std::string, std::string> drafts;
  for (const auto& [k, v] : st.commit_drafts)
    if (utf8::valid(k) && utf8::valid(v)) drafts.emplace(k, v);
  w.map_member("commit_drafts", drafts);
  w.member("commit_all_confirmed", bool_text(st.commit_all_confirmed));
  // Keys dropped here, like dropped drafts, are not added to left_out, which holds paths only.
  std::erase_if(one_branch, [](const std::string& k) { return !utf8::valid(k); });
  w.list_member("one_branch", one_branch);
  return std::move(w).finish();
}

bool write_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::path folder = file.parent_path();
  // The error code is not looked at: if the folder could not be made, the open below fails and the
  // function returns false.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  std::filesystem::path tmp = file;
  // The process id keeps two running instances from writing into one temporary file. Staying in
  // the same folder keeps the rename within one file system, which rename requires.
  tmp += fmt::format(".{}.tmp", ::getpid());
  // O_TRUNC clears a leftover from an earlier process with the same id; O_NOFOLLOW makes the open
  // fail if the temporary name is a symbolic link.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  // write may take only part of the bytes, so the loop goes on from `done`. An interrupted call is
  // retried; any other result that is not positive ends the attempt.
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      ok = false;
  }
  // The data is flushed before the rename, so that after a crash the final name does not stand for
  // contents that never reached the disk.
  if (ok && ::fsync(fd) != 0) ok = false;
  // Runs after a failed write too, so the descriptor is released on every path; an error reported
  // by close also prevents the rename.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), file.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

namespace {

const char* kind_of_file(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

}  // namespace

std::optional<std::string> not_regular_file(const std::filesystem::path& file) {
  struct stat st {};
  // A failed stat also gives none, so a missing file does not stop the first save.
  if (::stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return kind_of_file(st.st_mode);
}

std::optional<std::string> read_state_text(const std::filesystem::path& file, std::string* why_not) {
  auto refuse = [&](std::string reason) -> std::optional<std::string> {
    if (why_not) *why_not = std::move(reason);
    return std::nullopt;
  };
  // Without O_NONBLOCK the open of a FIFO waits for a writer, and the start
  // with it; nothing is read from anything but a regular file.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // An empty reason marks a missing file, which load passes over in silence, as on a first
    // start.
    if (err == ENOENT) return refuse({});
    return refuse(std::strerror(err));
  }
  struct stat st {};
  // Asks about the open descriptor rather than the path, so the file checked is the one read even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    // errno is copied first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    return refuse(std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(fmt::format("it is {}, not a regular file", kind_of_file(st.st_mode)));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A read error throws away what was read so far; a partial text is never returned.
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return refuse(std::strerror(err));
    }
    break;
  }
  ::close(fd);
  return text;
}

AppState AppState::load() {
  auto file = state_file();
  if (!file) return {};
  std::string why_not;
  std::optional<std::string> text = read_state_text(*file, &why_not);
  if (!text) {
    if (!why_not.empty())
      std::fprintf(stderr, "vantrel: the state file %s isn't read (%s); starting with the defaults\n",
                   utf8::lossy(file->native()).c_str(), why_not.c_str());
    return {};
  }
  return parse(*text);
}

std::optional<std::filesystem::path> config_dir() {
  if (auto v = utf8_env("VANTREL_CONFIG_DIR")) return std::filesystem::path(*v);
  if (auto base = xdg_base("XDG_CONFIG_HOME", ".config")) return *base / "vantrel";
  return std::nullopt;
}

std::optional<std::filesystem::path> cache_dir() {
  // Tests the same variable as config_dir, so setting it moves both folders together.
  if (auto v = utf8_env("VANTREL_CONFIG_DIR")) return std::filesystem::path(*v) / "cache";
  if (auto base = xdg_base("XDG_CACHE_HOME", ".cache")) return *base / "vantrel";
  return std::nullopt;
}

std::optional<std::filesystem::path> state_file() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir / "state.json";
}

float rail_width_from_stored(float stored) {
  // Written as a negation so that NaN, which fails every comparison, also takes the default.
  if (!(stored > 0)) return DEFAULT_RAIL_WIDTH;
  // Widths below 130 snap to the collapsed rail and the rest are clamped: 100 gives 84, 150 gives
  // 180 and 400 gives 320.
  if (stored < 130) return COLLAPSED_RAIL_WIDTH;
  return std::clamp(stored, 180.0f, 320.0f);
}

float sidebar_width_from_stored(float stored) {
  if (!(stored > 0)) return DEFAULT_SIDEBAR_WIDTH;
  // There is no collapsed width here: any positive value under 220 becomes 220.
  return std::clamp(stored, 220.0f, 560.0f);
}

}  // namespace state
