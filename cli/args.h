#pragma once
// A small command-line parser: command definitions as plain data, matching
// the process's words against them, generated help and usage errors.
//
// What it does that the tool needs: sub-commands (two deep), long and
// one-letter names, flags, single-value options, positionals and positional
// lists, required arguments (also "required unless another is present"),
// defaults given as text, conflicts and requirements, options that are global
// (accepted at any depth, counted per command), value checks, and per command
// the settings "a sub-command is required" and "show the help when nothing
// follows". Every option may be given at most once among the words of one
// command, unless it is a list: then each value is kept, in the order given.
// The version flag belongs to the top-level command alone.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cli::args {

enum class Kind : std::uint8_t { Flag, Option, Positional };

// What a value must be; also the type it is stored as.
enum class Check : std::uint8_t {
  Text,   // valid UTF-8 -> std::string
  Path,   // any bytes -> std::filesystem::path
  U32,    // 0..4294967295 -> std::uint32_t
  GitInt,  // 0..2147483647, a count that git keeps in an int -> std::uint32_t
  USize,  // decimal digits, an optional leading "+", fitting a machine word -> std::uint64_t
};

struct Arg {
  std::string id;
  Kind kind = Kind::Flag;
  std::optional<char> short_name;
  std::string long_name;   // without the dashes; empty for none
  std::string value_name;  // empty: the id in capitals
  bool list = false;       // a positional taking every remaining positional word, or an
                           // option that may be given again (a global one at any depth)
  bool required = false;
  std::vector<std::string> required_unless;  // required unless one of these ids is present
  std::optional<std::string> default_value;
  Check check = Check::Text;
  std::vector<std::string> conflicts;  // ids; checked in both directions
  std::vector<std::string> requires_;  // ids that must be present with this one
  std::string help;
  bool global = false;  // only on the top-level command

  // Builders.
  static Arg flag(std::string id, std::string long_name, std::string help = {});
  static Arg option(std::string id, std::string long_name, std::string help = {});
  static Arg positional(std::string id, std::string help = {});
  Arg& short_(char c) { short_name = c; return *this; }
  Arg& value(std::string name) { value_name = std::move(name); return *this; }
  Arg& many() { list = true; return *this; }
  Arg& req() { required = true; return *this; }
  Arg& req_unless(std::string id) { required_unless.push_back(std::move(id)); return *this; }
  Arg& def(std::string v) { default_value = std::move(v); return *this; }
  Arg& check_(Check c) { check = c; return *this; }
  Arg& conflicts_with(std::string id) { conflicts.push_back(std::move(id)); return *this; }
  Arg& needs(std::string id) { requires_.push_back(std::move(id)); return *this; }
  Arg& make_global() { global = true; return *this; }

  // "<VALUE>"-style name shown for the value.
  std::string shown_value_name() const;
  // How the argument is named in messages: "--base <BASE>", "-C <PATH>", "--json", "<PATH>", "[PATHS]...".
  std::string display() const;
};

// A named set of argument ids (listed for the reader; it requires and excludes nothing).
struct Group {
  std::string name;
  std::vector<std::string> ids;
};

struct Command {
  std::string name;
  std::string about;
  std::string before_help;  // printed above the about line; top level only
  std::string version;      // non-empty on the top level: adds -V/--version
  std::vector<Arg> args;
  std::vector<Group> groups;
  std::vector<Command> subcommands;
  bool subcommand_required = false;
  bool help_when_empty = false;  // nothing at all after the command: its help, ended as a usage error

  Command() = default;
  explicit Command(std::string n) : name(std::move(n)) {}
  Command& arg(Arg a) { args.push_back(std::move(a)); return *this; }
  Command& group(std::string n, std::vector<std::string> ids) {
    groups.push_back({std::move(n), std::move(ids)});
    return *this;
  }
  Command& subcommand(Command c) { subcommands.push_back(std::move(c)); return *this; }

  const Arg* find_id(std::string_view id) const;
  const Command* find_sub(std::string_view name) const;
};

using Value = std::variant<bool, std::string, std::filesystem::path, std::uint32_t, std::uint64_t,
                           std::vector<std::string>>;

// The values of one command (and, nested, of its chosen sub-command), by id.
// Flags are always stored; options with a default always; others only when given.
struct Matches {
  std::map<std::string, Value, std::less<>> values;
  std::string sub_name;              // the chosen sub-command; empty for none
  std::unique_ptr<Matches> sub;      // its matches

  // Moves the value of an id out (each value is taken once); none when absent.
  std::optional<Value> take(std::string_view id);
  // Moves the chosen sub-command out: its name and matches; none when there is none.
  std::optional<std::pair<std::string, Matches>> take_sub();
};

// What the parser ends with when it runs no command: help or version text (to
// standard output, status 0), or a usage error / help shown for lack of a
// command (to standard error, status 2).
struct Exit {
  int status = 0;
  std::string text;
  bool to_stdout = true;
};

// Matches the words (the first is the program's path, which names the
// program in usage lines by its file name) against the definition.
std::variant<Matches, Exit> parse(const Command& root, std::span<const std::string> words);

// The help of a command; `path` holds the commands from the top down to it.
std::string help_text(std::string_view program, std::span<const Command* const> path);

// A usage error rendered against a command: the message, its usage line and
// where to find more (status 2, standard error).
Exit usage_error(std::string_view program, std::span<const Command* const> path, std::string_view message);

// The file-name part of the program's path ("vantrel" when empty).
std::string program_name(std::string_view argv0);

}  // namespace cli::args
