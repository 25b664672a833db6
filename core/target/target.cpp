/*
 * Gives a target its two texts: the key recorded on comments and the kind name used in JSON. key()
 * visits the held variant and joins its fields in, while kind_name() sees just the Kind. The two
 * differ for SinceSend, "since-send" against "since_send", so one can't replace the other.
 */
#include "target/target.h"

namespace target {

namespace {

// Merges the lambdas into one callable for std::visit, which won't compile if a variant has no
// matching lambda.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string Target::key() const {
  return std::visit(Overload{
                        [](const Branch& b) {
                          std::string key = b.committed ? "branch-committed" : "branch";
                          // Tests presence, not content: an empty base gives "branch:", an absent
                          // one "branch".
                          if (b.base) key += ":" + *b.base;
                          return key;
                        },
                        [](const Worktree&) { return std::string("worktree"); },
                        [](const Staged&) { return std::string("staged"); },
                        [](const Unstaged&) { return std::string("unstaged"); },
                        [](const Commit& c) { return "commit:" + c.rev; },
                        [](const Range& r) { return r.from + ".." + r.to; },
                        [](const Compare& c) { return c.base + "..." + c.branch; },
                        [](const SinceSend&) { return std::string("since-send"); },
                        [](const Sent& s) { return "sent:" + s.tree; },
                    },
                    v);
}

std::string_view kind_name(Target::Kind kind) {
  switch (kind) {
    case Target::Kind::Branch: return "branch";
    case Target::Kind::Worktree: return "worktree";
    case Target::Kind::Staged: return "staged";
    case Target::Kind::Unstaged: return "unstaged";
    case Target::Kind::Commit: return "commit";
    case Target::Kind::Range: return "range";
    case Target::Kind::Compare: return "compare";
    case Target::Kind::SinceSend: return "since_send";
    case Target::Kind::Sent: return "sent";
  }
  return "branch";
}

}  // namespace target
