/*
 * Runs git log to load commit details and to check signatures, then parses what it prints. For
 * details, commit_details asks for NUL-separated records of ten fields split by \x1f, and
 * parse_commit_details takes them apart, leaving the message to split_message. The placeholders in
 * the format and the field indexes in the parser must change together. For a signature, git's
 * letter decides first; when it names no state, the raw commit object tells an unsigned commit
 * from one whose signature could not be checked.
 */
#include "git/commits.h"

#include "base/utf8.h"
#include "git/errors.h"
#include "git/refs.h"
#include "git/runner.h"
#include "history/split_parents.h"
#include "platform/process.h"

namespace git {

namespace {

using textio::split_fields;
using textio::split_lines;
using textio::trim_end;

// N, git's letter for no signature, gives none like any other unlisted letter, and that sends
// commit_signature on to the raw object.
std::optional<SignatureState> state_of_letter(std::string_view letter) {
  if (letter.size() != 1) return std::nullopt;
  switch (letter[0]) {
    case 'G': return SignatureState::Verified;
    case 'U': return SignatureState::Untrusted;
    case 'X': return SignatureState::Expired;
    case 'Y': return SignatureState::KeyExpired;
    case 'R': return SignatureState::KeyRevoked;
    case 'B': return SignatureState::Bad;
    case 'E': return SignatureState::Unverified;
    default: return std::nullopt;
  }
}

// Whether the commit object's header holds a signature.
bool has_signature_header(std::string_view object) {
  for (std::string_view line : split_lines(object)) {
    // The header ends at the first empty line, so a message line that begins with "gpgsig " is not
    // taken for a signature.
    if (line.empty()) break;
    if (line.starts_with("gpgsig ") || line.starts_with("gpgsig-sha256 ")) return true;
  }
  return false;
}

// Git's explanation without its "error: " prefixes.
std::string explanation(std::string_view stderr_text) {
  // The prefix can repeat on a line, so all of them go: "error: error: x" becomes "x", where
  // error_text would remove just one.
  std::string out;
  bool first = true;
  for (std::string_view line : split_lines(textio::trim(stderr_text))) {
    while (line.starts_with("error: ")) line.remove_prefix(7);
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return std::string(textio::trim(out));
}

}  // namespace

std::pair<std::string, std::string> split_message(std::string_view message) {
  while (!message.empty() && (message.front() == '\r' || message.front() == '\n')) message.remove_prefix(1);
  auto lines = split_lines(message);
  std::string subject;
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    std::string_view t = textio::trim(lines[i]);
    if (t.empty()) break;
    if (!subject.empty()) subject += ' ';
    subject += t;
  }
  std::string body;
  // Starts after the blank line that ended the subject. Without such a line, i equals lines.size()
  // and the body stays empty. For "S\n\n\n\nb", i is 1 and the join gives "\n\nb", whose leading
  // newlines are dropped below.
  for (std::size_t j = i + 1; j < lines.size(); ++j) {
    if (j > i + 1) body += '\n';
    body += lines[j];
  }
  std::string_view b = body;
  while (!b.empty() && b.front() == '\n') b.remove_prefix(1);
  return {std::move(subject), std::string(trim_end(b))};
}

std::vector<CommitDetails> parse_commit_details(std::string_view text) {
  std::vector<CommitDetails> out;
  for (std::string_view record : split_fields(text, '\0')) {
    while (!record.empty() && record.front() == '\n') record.remove_prefix(1);
    if (record.empty()) continue;
    // The limit of 10 leaves any \x1f of the message inside the last field instead of cutting the
    // message there.
    auto f = split_fields(record, '\x1f', 10);
    if (f.size() < 10) continue;
    CommitDetails d;
    d.id = std::string(f[0]);
    d.parents = history::split_parents(f[1]);
    d.author_name = std::string(f[2]);
    d.author_email = std::string(f[3]);
    d.author_time = textio::parse_i64(f[4]);
    d.author_date = std::string(f[5]);
    d.committer_name = std::string(f[6]);
    d.committer_email = std::string(f[7]);
    d.committer_date = std::string(f[8]);
    std::tie(d.subject, d.body) = split_message(f[9]);
    out.push_back(std::move(d));
  }
  return out;
}

Result<std::vector<CommitDetails>> commit_details(const Repo& repo, const std::vector<std::string>& ids) {
  // Given no revisions, git log would fall back to HEAD and return a commit that was not asked
  // for.
  if (ids.empty()) return std::vector<CommitDetails>{};
  // "unsorted" keeps the order of ids; a plain --no-walk sorts by commit time.
  std::vector<std::string> args = {"log", "--no-walk=unsorted", "-z",
                                   "--format=%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%ai%x1f%cn%x1f%ce%x1f%ci%x1f%B",
                                   // the ids are never read as options
                                   "--end-of-options"};
  args.insert(args.end(), ids.begin(), ids.end());
  args.push_back("--");
  std::string bytes = VT_TRY(run(repo, args));
  return parse_commit_details(utf8::lossy(bytes));
}

Result<std::optional<CommitSignature>> commit_signature(const Repo& repo, std::string_view commit) {
  // Set up here rather than through run, because stderr is needed even when git succeeds: it can
  // say why a signature was not checked.
  platform::Command cmd = command(repo);
  for (const char* a : {"log", "-1", "--no-walk", "--format=%G?%x1f%GS%x1f%GK%x1f%GG", "--end-of-options"})
    cmd.arg(a);
  cmd.arg(std::string(commit));
  cmd.arg("--");
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Piped;
  auto result = platform::output(std::move(cmd));
  if (!result) return fail(std::move(result).error().context("failed to run git"));
  std::string err_text = utf8::lossy(result->err);
  if (!result->status.success()) return fail("git log failed: " + std::string(textio::trim(err_text)));

  std::string out_text = utf8::lossy(result->out);
  auto f = split_fields(out_text, '\x1f', 4);
  if (auto state = state_of_letter(textio::trim(f[0]))) {
    CommitSignature sig;
    sig.state = *state;
    if (f.size() > 1) sig.signer = std::string(textio::trim(f[1]));
    if (f.size() > 2) sig.key = std::string(textio::trim(f[2]));
    if (f.size() > 3) sig.raw = std::string(textio::trim(f[3]));
    return sig;
  }

  std::string object = VT_TRY(run(repo, {"cat-file", "commit", "--end-of-options", std::string(commit)}));
  if (!has_signature_header(object)) return std::optional<CommitSignature>{};
  CommitSignature sig;
  sig.state = SignatureState::Unverified;
  sig.raw = explanation(err_text);
  return sig;
}

}  // namespace git
