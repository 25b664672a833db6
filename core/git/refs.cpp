/*
 * Reads branches, tags and revisions by running git and parsing its output. A query asks
 * for-each-ref for fields joined by a separator byte, and a parser picks them apart by position,
 * so each format string and its parser must change together. The parsers take plain text and run
 * nothing, which lets tests feed them made-up listings. Entries that don't fit are skipped and
 * malformed numbers become 0, so one odd ref doesn't fail a whole listing. The textio readers
 * return views into their input, which must outlive them; the records built from them own their
 * strings.
 */
#include "git/refs.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/utf8.h"
#include "git/repo.h"
#include "git/runner.h"

namespace git {

namespace textio {

// Lines ending at "\n" (a "\r" before it dropped); a last line without one counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A "\r" is dropped only as part of a "\r\n" ending, so a last line without "\n" keeps it.
    // Text that ends in "\n" gives no extra empty line, because the loop stops once nothing is
    // left.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Splits at `sep` into at most `limit` fields (0 = no limit); the last keeps the rest.
std::vector<std::string_view> split_fields(std::string_view text, char sep, std::size_t limit) {
  // There is at least one field even for empty text, so callers may read the first one without
  // checking.
  std::vector<std::string_view> fields;
  while (true) {
    // With limit 2, "a,b,c" gives "a", and then one field is already stored, so "b,c" is kept
    // whole.
    if (limit != 0 && fields.size() + 1 == limit) {
      fields.push_back(text);
      break;
    }
    std::size_t at = text.find(sep);
    fields.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return fields;
}

// Empty text is refused here, which the number readers rely on to turn down "" and a lone sign.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// An optional sign and digits, fitting in 64 bits; anything else gives 0.
std::int64_t parse_i64(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Checked after one sign is removed, so "+-1" stops here; otherwise dropping the "+" below would
  // let it read as -1.
  if (!all_digits(digits)) return 0;
  if (s.front() == '+') s.remove_prefix(1);  // from_chars takes "-" only
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value out of range also lands here: 9223372036854775808 is one more than the largest and
  // gives 0.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// A sign is not a digit, so "-1" and "+1" both give 0. The caller can't tell a bad text from a
// real 0; read_u64 can.
std::uint64_t parse_u64(std::string_view s) {
  if (!all_digits(s)) return 0;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

std::optional<std::uint64_t> read_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  std::size_t b = s.find_first_not_of(ws);
  // Without this return, blank text would pass npos to substr, which throws.
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string_view trim_end(std::string_view s) {
  std::size_t e = s.find_last_not_of(" \t\n\r\f\v");
  if (e == std::string_view::npos) return {};
  return s.substr(0, e + 1);
}

}  // namespace textio

namespace {

// The same byte as "%1f" in the format strings below. Git allows no control characters in ref
// names, so a name can't be cut by it.
constexpr char kSep = '\x1f';

using textio::all_digits;
using textio::parse_i64;
using textio::parse_u64;
using textio::split_fields;
using textio::split_lines;
using textio::trim_end;

// Takes the tracking text without brackets. "ahead 3, behind 2" splits into "ahead 3" and " behind
// 2"; the leading space goes, and the numbers start after 6 and 7 characters. An empty text leaves
// both counts at 0.
void read_tracking(std::string_view track, RefRecord& rec) {
  if (track == "gone") {
    rec.gone = true;
    return;
  }
  for (std::string_view piece : split_fields(track, ',')) {
    if (piece.starts_with(' ')) piece.remove_prefix(1);
    if (piece.starts_with("ahead ")) {
      rec.ahead = parse_u64(piece.substr(6));
    } else if (piece.starts_with("behind ")) {
      rec.behind = parse_u64(piece.substr(7));
    }
  }
}

}  // namespace

RefListing parse_ref_listing(std::string_view text) {
  RefListing listing;
  for (std::string_view line : split_lines(text)) {
    auto f = split_fields(line, kSep);
    // The positions used below run up to 10, so shorter lines must be dropped before they are
    // read.
    if (f.size() < 11) continue;
    std::string_view full = f[0];
    // The remote's HEAD is a pointer to another listed branch and would show up as a duplicate.
    // Ten is the length of "refs/tags/".
    if (full.ends_with("/HEAD") || full.size() < 10) continue;
    if (full.starts_with("refs/tags/")) {
      TagRecord tag;
      // For an annotated tag the object itself is the tag, and fields 8 and 9 describe what it
      // points to. A tag of a tree or blob names no commit and is skipped.
      if (f[7] == "tag") {
        if (f[9] != "commit") continue;
        tag.id = std::string(f[8]);
        tag.tag_object = std::string(f[1]);
      } else if (f[7] == "commit") {
        tag.id = std::string(f[1]);
      } else {
        continue;
      }
      tag.name = std::string(full.substr(10));
      tag.time = parse_i64(f[10]);
      listing.tags.push_back(std::move(tag));
      continue;
    }
    RefRecord rec;
    if (full.starts_with("refs/heads/")) {
      rec.name = std::string(full.substr(11));
    } else if (full.starts_with("refs/remotes/")) {
      rec.name = std::string(full.substr(13));
      rec.remote = true;
    } else {
      continue;
    }
    rec.id = std::string(f[1]);
    rec.current = f[2] == "*";
    if (!f[3].empty()) rec.upstream = std::string(f[3]);
    read_tracking(f[4], rec);
    rec.commit_time = parse_i64(f[5]);
    // Empty when the branch is checked out nowhere. The canonical form lets it be compared with
    // other canonical paths.
    if (!f[6].empty()) rec.worktree = canonical_path(std::filesystem::path(std::string(f[6])));
    listing.branches.push_back(std::move(rec));
  }
  return listing;
}

Result<RefListing> list_refs(const Repo& repo) {
  // The order of the placeholders is the order of the indexes in parse_ref_listing, from 0 for the
  // name to 10 for the creation date.
  std::string text = VT_TRY(run_text(
      repo, {"for-each-ref",
             "--format=%(refname)%1f%(objectname)%1f%(HEAD)%1f%(upstream:short)%1f%(upstream:track,nobracket)%1f%("
             "committerdate:unix)%1f%(worktreepath)%1f%(objecttype)%1f%(*objectname)%1f%(*objecttype)%1f%("
             "creatordate:unix)",
             "refs/heads", "refs/remotes", "refs/tags"}));
  return parse_ref_listing(text);
}

std::vector<TagDetails> parse_tag_details(std::string_view text, const std::vector<std::string>& names) {
  std::vector<TagDetails> out;
  // Each record ends in a NUL and git adds a newline after it, so later records begin with "\n".
  // What follows the last NUL is just that newline, which leaves an empty record that fails the
  // field count.
  for (std::string_view record : split_fields(text, '\0')) {
    while (!record.empty() && record.front() == '\n') record.remove_prefix(1);
    // The message fields come last; a separator byte inside the message stays in the body.
    auto f = split_fields(record, kSep, 7);
    if (f.size() < 7 || f[1] != "tag") continue;
    bool wanted = false;
    // for-each-ref also matches names below a pattern, so asking for "release" can return
    // "release/1" as well.
    for (const auto& n : names) wanted = wanted || n == f[0];
    if (!wanted) continue;
    TagDetails d;
    d.name = std::string(f[0]);
    d.tagger_name = std::string(f[2]);
    d.tagger_date = std::string(f[3]);
    d.tagger_time = parse_i64(f[4]);
    d.subject = std::string(f[5]);
    d.body = std::string(trim_end(f[6]));
    out.push_back(std::move(d));
  }
  return out;
}

Result<std::vector<TagDetails>> tag_details(const Repo& repo, const std::vector<std::string>& names) {
  // Without a pattern for-each-ref would list every ref, so an empty request must not reach git.
  if (names.empty()) return std::vector<TagDetails>{};
  std::vector<std::string> args = {
      "for-each-ref",
      "--format=%(refname:strip=2)%1f%(objecttype)%1f%(taggername)%1f%(taggerdate:iso)%1f%(taggerdate:unix)%1f%("
      "contents:subject)%1f%(contents:body)%00"};
  for (const auto& n : names) args.push_back("refs/tags/" + n);
  std::string bytes = VT_TRY(run(repo, args));
  return parse_tag_details(utf8::lossy(bytes), names);
}

// Reads the name HEAD points to without needing a commit, so a branch with no commits yet is named
// too. On a detached HEAD the command fails, which gives none.
std::optional<std::string> current_branch(const Repo& repo) {
  auto text = run_text(repo, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (!text) return std::nullopt;
  std::string_view name = textio::trim(*text);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

Result<std::string> resolve_commit(const Repo& repo, std::string_view rev) {
  // The revision comes after --end-of-options, so it is never read as an option.
  std::string text =
      VT_TRY(run_text(repo, {"rev-parse", "--verify", "--quiet", "--end-of-options", std::string(rev) + "^{commit}"}));
  return std::string(textio::trim(text));
}

std::string_view strip_remote_name(std::string_view name) {
  std::size_t slash = name.find('/');
  if (slash == std::string_view::npos) return name;
  return name.substr(slash + 1);
}

namespace {
constexpr std::string_view HEADS = "refs/heads/", REMOTES = "refs/remotes/", TAGS = "refs/tags/";
}  // namespace

std::string local_branch_ref(std::string_view name) { return std::string(HEADS) + std::string(name); }
std::string remote_branch_ref(std::string_view name) { return std::string(REMOTES) + std::string(name); }
std::string tag_ref(std::string_view name) { return std::string(TAGS) + std::string(name); }

std::string_view short_ref_name(std::string_view ref) {
  // A bare prefix such as "refs/heads/" is returned unchanged, so the result is not empty for a
  // ref that isn't.
  for (std::string_view prefix : {HEADS, REMOTES, TAGS})
    if (ref.starts_with(prefix) && ref.size() > prefix.size()) return ref.substr(prefix.size());
  return ref;
}

bool names_branch(const RefRecord& branch, std::string_view name) {
  if (branch.name == name) return true;
  const std::string_view prefix = branch.remote ? REMOTES : HEADS;
  // The lengths must add up exactly. Without that, "refs/heads/x/main" would match the branch
  // "main" by its start and end alone: it has 17 characters, not 11 + 4.
  return name.size() == prefix.size() + branch.name.size() && name.starts_with(prefix) && name.ends_with(branch.name);
}

Result<void> check_not_option(std::string_view what, std::string_view value) {
  if (value.starts_with('-')) return fail(fmt::format("{} can't start with \"-\": {}", what, value));
  return {};
}

}  // namespace git
