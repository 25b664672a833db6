/*
 * Maps a text to a Target by trying whole words, then prefixes, then three dots, then two dots,
 * and last a plain commit revision. The first match returns, so the order of the tests decides
 * what an ambiguous text means. Revisions are passed on unchecked.
 */
#include "target/parse.h"

#include <string>

#include "review/store.h"

namespace target {

namespace {

std::string or_head(std::string_view s) { return s.empty() ? std::string("HEAD") : std::string(s); }

}  // namespace

Target parse(std::string_view text) {
  const std::string_view t = review::trim_space(text);

  if (t.empty() || t == "branch") return Target::branch();
  if (t == "branch-committed") return Target::branch(std::nullopt, true);
  if (t == "worktree" || t == "wt" || t == "uncommitted") return Target::worktree();
  if (t == "staged" || t == "cached" || t == "index") return Target::staged();
  if (t == "unstaged") return Target::unstaged();
  if (t == "since-send" || t == "since-handoff") return Target::since_send();

  // Prefixes win over the dot forms: the rest is taken as it is.
  if (t.starts_with("sent:")) return Target::sent(std::string(t.substr(5)));
  if (t.starts_with("branch:")) return Target::branch(std::string(t.substr(7)), false);
  if (t.starts_with("branch-committed:")) return Target::branch(std::string(t.substr(17)), true);
  if (t.starts_with("commit:")) return Target::commit(std::string(t.substr(7)));

  // Three dots must be looked for before two: the two-dot search would also match "main...feature"
  // and split it into "main" and ".feature".
  if (const auto three = t.find("..."); three != std::string_view::npos) {
    const std::string_view before = t.substr(0, three);
    const std::string_view after = t.substr(three + 3);
    std::string branch = or_head(after);
    // "base...x..x" (a branch spelt as a range onto itself) compares x.
    if (const auto two = after.rfind(".."); two != std::string_view::npos) {
      // A missing left part counts as HEAD, so "main.....HEAD", which leaves "..HEAD" here,
      // compares main with HEAD.
      const std::string p = or_head(after.substr(0, two));
      const std::string_view q = after.substr(two + 2);
      if (p == q) branch = std::string(q);
    }
    return Target::compare(or_head(before), std::move(branch));
  }
  // The first two dots split: "a..b..c" runs from "a" to "b..c". Only a missing right end becomes
  // HEAD.
  if (const auto two = t.find(".."); two != std::string_view::npos)
    return Target::range(std::string(t.substr(0, two)), or_head(t.substr(two + 2)));

  return Target::commit(std::string(t));
}

}  // namespace target
