/*
 * Runs git log with a NUL between commits and a 0x1f byte between fields, and turns the output
 * into commit records. log_commits checks the revisions, runs git, repairs invalid UTF-8 and only
 * then parses. RecordPieces cuts the text at the NULs, parse_record_view passes over pieces that
 * hold no record, and the other parse functions build on it. Views point into the parsed text, so
 * that text must outlive them.
 */
#include "git/log_commits.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"
#include "git/runner.h"
#include "history/record_fields.h"

namespace git {

namespace {

// The subject comes last because it may hold a 0x1f byte of its own.
constexpr std::string_view kLogFormat = "--format=%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%ai%x1f%s";

// Only the bare name or name plus "=" passes: "--tags=v*" leaves "=v*", while "--tagsx" leaves "x"
// and is refused.
bool option_with_pattern(std::string_view text, std::string_view name) {
  if (!text.starts_with(name)) return false;
  text.remove_prefix(name.size());
  return text.empty() || text.front() == '=';
}

}  // namespace

bool allowed_revision_option(std::string_view text) {
  return text == "--all" || text == "--not" || option_with_pattern(text, "--branches") ||
         option_with_pattern(text, "--remotes") || option_with_pattern(text, "--tags");
}

std::optional<std::string_view> RecordPieces::next() {
  if (done) return std::nullopt;
  const std::size_t nul = rest.find('\0');
  // Without a NUL the rest is the last piece, so "a\0" gives "a" and then an empty piece.
  if (nul == std::string_view::npos) {
    done = true;
    return rest;
  }
  std::string_view piece = rest.substr(0, nul);
  rest.remove_prefix(nul + 1);
  return piece;
}

std::optional<history::RecordView> parse_record_view(RecordPieces& pieces) {
  while (auto piece = pieces.next()) {
    std::string_view p = *piece;
    const std::size_t start = p.find_first_not_of('\n');
    if (start == std::string_view::npos) continue;
    p.remove_prefix(start);
    if (auto record = history::parse_record_view(p)) return record;
  }
  return std::nullopt;
}

std::optional<history::CommitRecord> parse_commit_record(RecordPieces& pieces) {
  auto view = parse_record_view(pieces);
  if (!view) return std::nullopt;
  return view->owned();
}

std::vector<history::RecordView> parse_record_views(std::string_view text) {
  std::vector<history::RecordView> records;
  // One record per piece at most: room for all of them at once.
  records.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0')) + 1);
  RecordPieces pieces(text);
  while (auto r = parse_record_view(pieces)) records.push_back(*r);
  return records;
}

std::vector<history::CommitRecord> parse_commit_records(std::string_view text) {
  std::vector<history::CommitRecord> records;
  RecordPieces pieces(text);
  while (auto r = parse_commit_record(pieces)) records.push_back(std::move(*r));
  return records;
}

Result<std::vector<history::CommitRecord>> log_commits(const Repo& repo, const std::vector<std::string>& revisions,
                                                      std::uint64_t max_count) {
  for (const std::string& rev : revisions) {
    if (rev.starts_with('-') && !allowed_revision_option(rev))
      return fail(fmt::format("Revisions can't start with \"-\": {}", rev));
  }
  std::vector<std::string> args;
  args.reserve(revisions.size() + 5);
  args.emplace_back("log");
  args.emplace_back("-z");
  args.push_back(fmt::format("--max-count={}", max_count));
  args.emplace_back(kLogFormat);
  for (const std::string& rev : revisions) args.push_back(rev);
  // The closing "--" makes git read what stands before it as revisions, not as file names.
  args.emplace_back("--");
  std::string out = VT_TRY(run(repo, args));
  // The repair must come before parsing, since the records are cut from this text.
  if (!utf8::valid(out)) out = utf8::lossy(out);
  return parse_commit_records(out);
}

Result<std::vector<history::CommitRecord>> log_all_refs(const Repo& repo, std::uint64_t max_count) {
  return log_commits(repo, {"HEAD", "--branches", "--remotes", "--tags"}, max_count);
}

}  // namespace git
