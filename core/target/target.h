#pragma once
// What a review compares, and its key text: the persistent name recorded on
// every comment and read back by the command-line tool's target parser.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace target {

struct Target {
  // The checked-out branch from its merge base with `base` (absent: the
  // default base) up to the work tree, or up to HEAD when `committed`.
  struct Branch {
    std::optional<std::string> base;
    bool committed = false;
    friend bool operator==(const Branch&, const Branch&) = default;
  };
  // HEAD to the work tree (all uncommitted changes).
  struct Worktree {
    friend bool operator==(const Worktree&, const Worktree&) = default;
  };
  // HEAD to the index.
  struct Staged {
    friend bool operator==(const Staged&, const Staged&) = default;
  };
  // The index to the work tree.
  struct Unstaged {
    friend bool operator==(const Unstaged&, const Unstaged&) = default;
  };
  // One commit against its first parent.
  struct Commit {
    std::string rev;
    friend bool operator==(const Commit&, const Commit&) = default;
  };
  // Commit `from` to commit `to`.
  struct Range {
    std::string from;
    std::string to;
    friend bool operator==(const Range&, const Range&) = default;
  };
  // Another branch from its merge base with `base`.
  struct Compare {
    std::string base;
    std::string branch;
    friend bool operator==(const Compare&, const Compare&) = default;
  };
  // The work tree at the newest send to an agent to the work tree now.
  struct SinceSend {
    friend bool operator==(const SinceSend&, const SinceSend&) = default;
  };
  // One sent snapshot tree to the work tree now.
  struct Sent {
    std::string tree;
    friend bool operator==(const Sent&, const Sent&) = default;
  };

  // The variants, in this order (their positions are the kinds below).
  using Variant = std::variant<Branch, Worktree, Staged, Unstaged, Commit, Range, Compare, SinceSend, Sent>;
  enum class Kind : std::uint8_t { Branch, Worktree, Staged, Unstaged, Commit, Range, Compare, SinceSend, Sent };

  Variant v;

  Target() : v(Branch{}) {}
  Target(Branch t) : v(std::move(t)) {}
  Target(Worktree t) : v(t) {}
  Target(Staged t) : v(t) {}
  Target(Unstaged t) : v(t) {}
  Target(Commit t) : v(std::move(t)) {}
  Target(Range t) : v(std::move(t)) {}
  Target(Compare t) : v(std::move(t)) {}
  Target(SinceSend t) : v(t) {}
  Target(Sent t) : v(std::move(t)) {}

  static Target branch(std::optional<std::string> base = std::nullopt, bool committed = false) {
    return Branch{std::move(base), committed};
  }
  static Target worktree() { return Worktree{}; }
  static Target staged() { return Staged{}; }
  static Target unstaged() { return Unstaged{}; }
  static Target commit(std::string rev) { return Commit{std::move(rev)}; }
  static Target range(std::string from, std::string to) { return Range{std::move(from), std::move(to)}; }
  static Target compare(std::string base, std::string branch) { return Compare{std::move(base), std::move(branch)}; }
  static Target since_send() { return SinceSend{}; }
  static Target sent(std::string tree) { return Sent{std::move(tree)}; }

  Kind kind() const { return static_cast<Kind>(v.index()); }

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&v);
  }

  // The key text: "branch", "branch-committed" (either with ":" and the base
  // when one is given), "worktree", "staged", "unstaged", "commit:<rev>",
  // "<from>..<to>", "<base>...<branch>", "since-send", "sent:<tree>". Field
  // texts go in unchanged.
  std::string key() const;

  // Same variant with equal fields.
  friend bool operator==(const Target&, const Target&) = default;
};

// The variant's name in JSON outputs: "branch", "worktree", "staged",
// "unstaged", "commit", "range", "compare", "since_send", "sent".
std::string_view kind_name(Target::Kind kind);

}  // namespace target
