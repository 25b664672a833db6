/*
 * Turns a program's words into typed values, guided by a tree of command definitions, or into an
 * exit with a code and a text. The words are walked once, with one recursive level per command,
 * and a shared position moves forward through them. The path of commands entered so far tells
 * errors and help which command they are about. A command's checks run before its subcommand is
 * read, so its own options must come before that name. Help, version and usage errors are returned
 * as values for the caller to act on.
 */
#include "cli/args.h"

#include <algorithm>
#include <limits>

#include "base/panic.h"
#include "base/utf8.h"

namespace cli::args {

namespace fs = std::filesystem;

// ---- Definitions ----

Arg Arg::flag(std::string id, std::string long_name, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.kind = Kind::Flag;
  a.long_name = std::move(long_name);
  a.help = std::move(help);
  return a;
}

Arg Arg::option(std::string id, std::string long_name, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.kind = Kind::Option;
  a.long_name = std::move(long_name);
  a.help = std::move(help);
  return a;
}

// Has no long or short name; the lookups by name skip this kind, and values are matched by
// position instead.
Arg Arg::positional(std::string id, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.kind = Kind::Positional;
  a.help = std::move(help);
  return a;
}

// Falls back to the id with ASCII letters raised, so "max-count" shows as "MAX-COUNT"; other bytes
// stay as they are.
std::string Arg::shown_value_name() const {
  if (!value_name.empty()) return value_name;
  std::string up = id;
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return up;
}

// The form used in usage lines and errors. A positional with id "file" shows as "<FILE>" when
// required and "[FILE]" when not, with "..." added for a list. An option or flag needs a long or a
// short name, as short_name is read unchecked when the long one is empty.
std::string Arg::display() const {
  if (kind == Kind::Positional) {
    std::string v = required ? "<" + shown_value_name() + ">" : "[" + shown_value_name() + "]";
    return list ? v + "..." : v;
  }
  std::string name = !long_name.empty() ? "--" + long_name : std::string("-") + *short_name;
  if (kind == Kind::Option) name += " <" + shown_value_name() + ">";
  return name;
}

// Searches this command's own arguments only, not the root's globals. The pointer goes into args,
// so it holds until that vector changes.
const Arg* Command::find_id(std::string_view id) const {
  for (const Arg& a : args)
    if (a.id == id) return &a;
  return nullptr;
}

const Command* Command::find_sub(std::string_view n) const {
  for (const Command& c : subcommands)
    if (c.name == n) return &c;
  return nullptr;
}

// Moves the value out and erases its entry, so a second take of the same id gives nothing.
std::optional<Value> Matches::take(std::string_view id) {
  auto it = values.find(id);
  if (it == values.end()) return std::nullopt;
  Value v = std::move(it->second);
  values.erase(it);
  return v;
}

// Hands over the subcommand's name and matches and clears both here, so it too works once.
std::optional<std::pair<std::string, Matches>> Matches::take_sub() {
  if (!sub) return std::nullopt;
  std::pair<std::string, Matches> out{std::move(sub_name), std::move(*sub)};
  sub.reset();
  sub_name.clear();
  return out;
}

std::string program_name(std::string_view argv0) {
  // "/usr/bin/tool" gives "tool". An empty word, or one ending in a slash, leaves no name and gets
  // the fallback.
  std::size_t slash = argv0.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  if (name.empty()) return "vantrel";
  return utf8::lossy(name);
}

// ---- Help ----

namespace {

std::string command_path(std::string_view program, std::span<const Command* const> path) {
  std::string s(program);
  // Starts at 1 because path[0] is the root, which is shown by the program's name as typed.
  for (std::size_t k = 1; k < path.size(); ++k) s += " " + path[k]->name;
  return s;
}

// Globals are read from the root alone, so path must not be empty.
std::vector<const Arg*> globals_of(std::span<const Command* const> path) {
  std::vector<const Arg*> out;
  for (const Arg& a : path.front()->args)
    if (a.global) out.push_back(&a);
  return out;
}

std::string usage_line(std::string_view program, std::span<const Command* const> path) {
  const Command& c = *path.back();
  std::string s = command_path(program, path);
  s += " [OPTIONS]";  // every command has at least the help option
  // Required options are spelled out, since leaving them under [OPTIONS] would hide that they are
  // needed.
  for (const Arg& a : c.args)
    if (a.kind != Kind::Positional && a.required) s += " " + a.display();
  for (const Arg& a : c.args)
    if (a.kind == Kind::Positional) s += " " + a.display();
  if (!c.subcommands.empty()) s += " <COMMAND>";
  return s;
}

// Four spaces stand in for "-x, " when there is no short name, so that the long names line up in
// one column.
std::string option_left(const Arg& a) {
  std::string s;
  if (a.short_name && !a.long_name.empty())
    s = std::string("-") + *a.short_name + ", --" + a.long_name;
  else if (a.short_name)
    s = std::string("-") + *a.short_name;
  else
    s = "    --" + a.long_name;
  if (a.kind == Kind::Option) s += " <" + a.shown_value_name() + ">";
  return s;
}

std::string with_default(const Arg& a) {
  std::string s = a.help;
  if (a.default_value) {
    if (!s.empty()) s += " ";
    s += "[default: " + *a.default_value + "]";
  }
  return s;
}

struct Row {
  std::string left, right;
};

}  // namespace

// The path runs from the root to the command being described; a path of one means the root itself.
std::string help_text(std::string_view program, std::span<const Command* const> path) {
  const Command& c = *path.back();
  const bool top = path.size() == 1;

  std::vector<Row> commands, positionals, options;
  for (const Command& s : c.subcommands) commands.push_back({s.name, s.about});
  // The parser handles this word itself, so it isn't among the subcommands and has to be added by
  // hand.
  if (!c.subcommands.empty()) commands.push_back({"help", "Print this help, or the help of the given command"});
  for (const Arg& a : c.args)
    if (a.kind == Kind::Positional) positionals.push_back({a.display(), with_default(a)});
  for (const Arg& a : c.args)
    if (a.kind != Kind::Positional) options.push_back({option_left(a), with_default(a)});
  // The root's own arguments already include the globals; adding them there again would list them
  // twice.
  if (!top)
    for (const Arg* a : globals_of(path)) options.push_back({option_left(*a), with_default(*a)});
  options.push_back({"-h, --help", "Print help"});
  // Listed under the same condition the parser sets for accepting it: the root command, with a
  // version defined.
  if (top && !c.version.empty()) options.push_back({"-V, --version", "Print version"});

  // One width for all three sections, so their right columns line up. It counts bytes, not screen
  // columns.
  std::size_t width = 0;
  for (const auto* rows : {&commands, &positionals, &options})
    for (const Row& r : *rows) width = std::max(width, r.left.size());

  std::string out;
  if (top && !c.before_help.empty()) out += c.before_help + "\n\n";
  if (!c.about.empty()) out += c.about + "\n\n";
  out += "Usage: " + usage_line(program, path) + "\n";
  auto section = [&](const char* title, const std::vector<Row>& rows) {
    if (rows.empty()) return;
    out += "\n";
    out += title;
    out += ":\n";
    for (const Row& r : rows) {
      out += "  " + r.left;
      // width is the longest left part, so the subtraction can't go below zero: with width 20,
      // "-h, --help" (10) is followed by 12 spaces. A row without a right part gets no trailing
      // spaces.
      if (!r.right.empty()) out += std::string(width - r.left.size() + 2, ' ') + r.right;
      out += "\n";
    }
  };
  section("Commands", commands);
  section("Arguments", positionals);
  section("Options", options);
  return out;
}

// Usage errors carry code 2 and false as the last field; help and version that were asked for
// carry 0 and true.
Exit usage_error(std::string_view program, std::span<const Command* const> path, std::string_view message) {
  std::string text = "error: ";
  text += message;
  text += "\n\nUsage: " + usage_line(program, path) + "\n\nRun '" + command_path(program, path) +
          " --help' for more.\n";
  return Exit{2, std::move(text), false};
}

// ---- Parsing ----

namespace {

// Words may hold any bytes, so they are made valid UTF-8 before they go into a message.
std::string in_quotes(std::string_view s) { return "'" + utf8::lossy(s) + "'"; }

// The value of a number check, or none when the text is not such a number.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  // One leading plus is allowed; a plus alone leaves nothing and is refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(ch - '0');
    // Tests before multiplying, so v never wraps. For max 4294967295 and v 429496729, the digit 5
    // gives a limit of 429496729 and passes, while 6 gives 429496728 and fails.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The stored value of a text under an argument's check, or the reason it fails.
std::variant<Value, std::string> convert(const Arg& a, const std::string& text) {
  // A bare string in the result is the reason for a failure, so a text that passes must be wrapped
  // in Value to be told apart from one.
  switch (a.check) {
    case Check::Text:
      if (!utf8::valid(text)) return std::string("invalid UTF-8 was found");
      return Value(text);
    case Check::Path:
      // Paths are taken without a UTF-8 check, as file names can hold other bytes.
      return Value(fs::path(text));
    case Check::U32: {
      auto v = parse_unsigned(text, std::numeric_limits<std::uint32_t>::max());
      if (!v) return std::string("expected a whole number from 0 to 4294967295");
      return Value(static_cast<std::uint32_t>(*v));
    }
    case Check::GitInt: {
      auto v = parse_unsigned(text, std::numeric_limits<std::int32_t>::max());
      if (!v) return std::string("expected a whole number from 0 to 2147483647");
      // The limit is that of a signed 32-bit number, but the value is stored unsigned, the same
      // type as for U32.
      return Value(static_cast<std::uint32_t>(*v));
    }
    case Check::USize: {
      auto v = parse_unsigned(text, std::numeric_limits<std::uint64_t>::max());
      if (!v) return std::string("expected a whole number from 0 to 18446744073709551615");
      return Value(*v);
    }
  }
  return std::string("unknown check");
}

// Parses one list of words, once: run moves the matches out. It keeps references to the
// definitions and the words, so both must outlive it.
class Parser {
 public:
  Parser(const Command& root, std::span<const std::string> words)
      : root_(root), words_(words), program_(program_name(words.empty() ? "" : words[0])) {}

  std::variant<Matches, Exit> run() {
    // words[0] is the program's name; with no words at all the loop in level is simply not
    // entered.
    pos_ = 1;
    if (auto exit = level(root_, matches_)) return std::move(*exit);
    return std::move(matches_);
  }

 private:
  struct Given {
    const Arg* arg;
  };

  const Command& root_;
  std::span<const std::string> words_;
  std::string program_;
  std::size_t pos_ = 1;
  // The commands entered so far, root first. Nothing is popped, because parsing never returns to
  // an outer command's words.
  std::vector<const Command*> path_;
  // The root's matches, which also receive the globals typed after a subcommand.
  Matches matches_;

  // The command's own arguments are searched first, so its option hides a global of the same name.
  const Arg* find_long(const Command& c, std::string_view name) const {
    for (const Arg& a : c.args)
      if (a.kind != Kind::Positional && !a.long_name.empty() && a.long_name == name) return &a;
    if (&c != &root_)
      for (const Arg& a : root_.args)
        if (a.global && a.long_name == name) return &a;
    return nullptr;
  }

  const Arg* find_short(const Command& c, char ch) const {
    for (const Arg& a : c.args)
      if (a.kind != Kind::Positional && a.short_name == ch) return &a;
    if (&c != &root_)
      for (const Arg& a : root_.args)
        if (a.global && a.short_name == ch) return &a;
    return nullptr;
  }

  bool is_top(const Command& c) const { return &c == &root_; }

  // Whether a word would be read as an option of this command (so it can't be an option's value).
  bool looks_like_option(const Command& c, std::string_view w) const {
    // Only names that are defined count, so an unknown "-5" or "--x" can still be a value. For a
    // short word the first letter decides: "-nfoo" counts as an option if -n exists.
    if (w == "--") return true;
    if (w.starts_with("--")) {
      std::string_view name = w.substr(2, w.find('=') == std::string_view::npos ? w.npos : w.find('=') - 2);
      return name == "help" || (is_top(c) && name == "version" && !root_.version.empty()) ||
             find_long(c, name) != nullptr;
    }
    if (w.size() > 1 && w[0] == '-') {
      char ch = w[1];
      return ch == 'h' || (is_top(c) && ch == 'V' && !root_.version.empty()) || find_short(c, ch) != nullptr;
    }
    return false;
  }

  Exit error(std::string_view message) const { return usage_error(program_, path_, message); }

  Exit help_exit(std::span<const Command* const> path) const { return Exit{0, help_text(program_, path), true}; }

  // Records an argument's word and stores its value. A list takes every word
  // it is given, as typed, in order; any other argument may be given once.
  std::optional<Exit> store(Matches& m, std::vector<Given>& given, const Arg& a, std::optional<std::string> text) {
    const bool repeated = std::any_of(given.begin(), given.end(), [&](const Given& g) { return g.arg == &a; });
    if (repeated && !a.list)
      return error("the argument " + in_quotes(a.display()) + " cannot be used more than once");
    // One entry per argument at this level, however often a list is given; finish relies on this
    // when it compares pairs.
    if (!repeated) given.push_back({&a});
    Matches& target = a.global ? matches_ : m;
    if (a.kind == Kind::Flag) {
      target.values[a.id] = true;
      return std::nullopt;
    }
    // Everything but a flag must come with a text here, as it is read unchecked. For a list the
    // result serves only as a check, and the text itself is kept.
    auto v = convert(a, *text);
    if (auto* reason = std::get_if<std::string>(&v))
      return error("invalid value " + in_quotes(*text) + " for " + in_quotes(a.display()) + ": " + *reason);
    if (a.list) {
      auto& slot = target.values[a.id];
      // The first word finds a new slot, which has to be made a list before anything can be
      // appended.
      if (!std::holds_alternative<std::vector<std::string>>(slot)) slot = std::vector<std::string>{};
      std::get<std::vector<std::string>>(slot).push_back(std::move(*text));
    } else {
      target.values[a.id] = std::move(std::get<Value>(v));
    }
    return std::nullopt;
  }

  // The value of an option whose name ended its word: the next word.
  std::optional<std::string> next_value(const Command& c) {
    if (pos_ + 1 >= words_.size()) return std::nullopt;
    const std::string& w = words_[pos_ + 1];
    if (looks_like_option(c, w)) return std::nullopt;
    // Moves on only when the word is taken. The caller's loop then steps past it; a refused word
    // leads to a missing value error.
    ++pos_;
    return w;
  }

  Exit missing_value(const Arg& a) const {
    return error("a value is required for " + in_quotes(a.display()) + " but none was supplied");
  }

  // `help` followed by command names.
  Exit help_command() {
    // Works on a copy, so an error about an unknown name still shows the usage of the command
    // where help was typed. With no names after it, help describes that command.
    std::vector<const Command*> path = path_;
    for (std::size_t k = pos_ + 1; k < words_.size(); ++k) {
      const Command* sub = path.back()->find_sub(words_[k]);
      if (!sub) return error("unrecognized subcommand " + in_quotes(words_[k]));
      path.push_back(sub);
    }
    return help_exit(path);
  }

  std::optional<Exit> level(const Command& c, Matches& m) {
    path_.push_back(&c);
    // Kept to tell at the end whether any word was typed for this command.
    const std::size_t first = pos_;
    std::vector<Given> given;
    std::vector<const Arg*> positionals;
    for (const Arg& a : c.args)
      if (a.kind == Kind::Positional) positionals.push_back(&a);
    std::size_t next_positional = 0;
    bool only_positionals = false;

    for (; pos_ < words_.size(); ++pos_) {
      const std::string& w = words_[pos_];
      // Only the first "--" is a separator; a later one is an ordinary positional value.
      if (!only_positionals && w == "--") {
        only_positionals = true;
        continue;
      }
      if (!only_positionals && w.starts_with("--")) {
        std::size_t eq = w.find('=');
        // Splits at the first equals sign: "--out=a=b" gives the name "out" and the value "a=b".
        // "--out=" attaches an empty value, which differs from none and so doesn't take the next
        // word.
        std::string name = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        std::optional<std::string> attached;
        if (eq != std::string::npos) attached = w.substr(eq + 1);
        // Tested before the lookup, so a command can't replace --help. The short form below is
        // looked up first, so a command may define its own -h.
        if (name == "help" && !attached) return help_exit(path_);
        if (name == "version" && is_top(c) && !root_.version.empty() && !attached)
          return Exit{0, root_.name + " " + root_.version + "\n", true};
        const Arg* a = find_long(c, name);
        if (!a) return error("unexpected argument " + in_quotes(eq == std::string::npos ? w : w.substr(0, eq)) + " found");
        if (a->kind == Kind::Flag) {
          if (attached) return error("unexpected value " + in_quotes(*attached) + " for " + in_quotes(a->display()) + " found");
          if (auto e = store(m, given, *a, std::nullopt)) return e;
          continue;
        }
        if (!attached) attached = next_value(c);
        if (!attached) return missing_value(*a);
        if (auto e = store(m, given, *a, attached)) return e;
        continue;
      }
      if (!only_positionals && w.size() > 1 && w[0] == '-') {
        // Flags can share a word, and the first letter that takes a value uses up the rest: in
        // "-vn5", v is a flag and n gets "5". "-n=5" means the same as "-n5", and "-n=" gives an
        // empty value.
        for (std::size_t j = 1; j < w.size(); ++j) {
          char ch = w[j];
          const Arg* a = find_short(c, ch);
          if (!a && ch == 'h') return help_exit(path_);
          if (!a && ch == 'V' && is_top(c) && !root_.version.empty())
            return Exit{0, root_.name + " " + root_.version + "\n", true};
          if (!a) return error("unexpected argument " + in_quotes(std::string("-") + ch) + " found");
          if (a->kind == Kind::Flag) {
            if (auto e = store(m, given, *a, std::nullopt)) return e;
            continue;
          }
          std::optional<std::string> value;
          std::string rest = w.substr(j + 1);
          if (rest.starts_with("=")) rest.erase(0, 1);
          if (j + 1 < w.size())
            value = rest;
          else
            value = next_value(c);
          if (!value) return missing_value(*a);
          if (auto e = store(m, given, *a, value)) return e;
          break;
        }
        continue;
      }
      // A plain word: a sub-command name, or a positional value.
      if (!c.subcommands.empty() && !only_positionals) {
        if (w == "help") return help_command();
        const Command* sub = c.find_sub(w);
        if (!sub) return error("unrecognized subcommand " + in_quotes(w));
        // Later words belong to the subcommand, so this command is checked and given its defaults
        // now.
        if (auto e = finish(c, m, given)) return e;
        ++pos_;
        m.sub_name = w;
        m.sub = std::make_unique<Matches>();
        return level(*sub, *m.sub);
      }
      if (next_positional >= positionals.size()) return error("unexpected argument " + in_quotes(w) + " found");
      const Arg& a = *positionals[next_positional];
      if (auto e = store(m, given, a, w)) return e;
      // A list keeps its place and takes every further plain word, so a positional defined after
      // it would get none.
      if (!a.list) ++next_positional;
    }

    if (!c.subcommands.empty() && c.subcommand_required) {
      // With no word typed for this command, the full help replaces the short error, still with
      // code 2.
      if (c.help_when_empty && first == words_.size())
        return Exit{2, help_text(program_, path_), false};
      return error("a subcommand is required but one was not provided");
    }
    return finish(c, m, given);
  }

  // The checks that need all of a command's words, then the defaults.
  std::optional<Exit> finish(const Command& c, Matches& m, const std::vector<Given>& given) {
    // Looks at what was typed at this level; defaults don't count as present.
    auto present = [&](std::string_view id) {
      return std::any_of(given.begin(), given.end(), [&](const Given& g) { return g.arg->id == id; });
    };
    for (std::size_t x = 0; x < given.size(); ++x)
      for (std::size_t y = x + 1; y < given.size(); ++y) {
        const Arg& a = *given[x].arg;
        const Arg& b = *given[y].arg;
        // Either side may name the other, so a conflict needs to be declared on just one of the
        // two.
        bool clash = std::find(a.conflicts.begin(), a.conflicts.end(), b.id) != a.conflicts.end() ||
                     std::find(b.conflicts.begin(), b.conflicts.end(), a.id) != b.conflicts.end();
        if (clash) return error("the argument " + in_quotes(a.display()) + " cannot be used with " + in_quotes(b.display()));
      }
    for (const Given& g : given)
      for (const std::string& need : g.arg->requires_)
        if (!present(need)) {
          // The needed argument may not be among this command's own, in which case its id is
          // shown.
          const Arg* other = c.find_id(need);
          return error("the argument " + in_quotes(g.arg->display()) + " requires " +
                       in_quotes(other ? other->display() : need));
        }
    std::string missing;
    for (const Arg& a : c.args) {
      if (present(a.id)) continue;
      bool needed = a.required;
      // This list overrides required: the argument is needed only when none of the named ones was
      // typed.
      if (!a.required_unless.empty())
        needed = std::none_of(a.required_unless.begin(), a.required_unless.end(), present);
      // Collected rather than returned at once, so one message names them all.
      if (needed) missing += "\n  " + a.display();
    }
    if (!missing.empty()) return error("the following required arguments were not provided:" + missing);

    for (const Arg& a : c.args) {
      // A global that wasn't typed gets no entry, not even false for a flag, so take returns
      // nothing for it.
      if (a.global || present(a.id)) continue;
      if (a.kind == Kind::Flag) {
        m.values[a.id] = false;
      } else if (a.default_value) {
        // The default goes through the same conversion as typed text, so both are stored with the
        // same type. A default that fails is a mistake in the definitions, not the user's, hence
        // the panic.
        auto v = convert(a, *a.default_value);
        if (!std::holds_alternative<Value>(v)) panic("the default of " + a.id + " fails its own check");
        m.values[a.id] = std::move(std::get<Value>(v));
      }
    }
    return std::nullopt;
  }
};

}  // namespace

// words must start with the program's name, which is used for usage texts and is not parsed as an
// argument.
std::variant<Matches, Exit> parse(const Command& root, std::span<const std::string> words) {
  return Parser(root, words).run();
}

}  // namespace cli::args
