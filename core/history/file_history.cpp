/*
 * Runs git log for one path, turns its output into one entry per commit while git is still
 * writing, and then settles which files are binary, their types and their sizes. file_history
 * picks the path to follow and builds the arguments; parse_log_patches runs them, a second time
 * without text conversion if the first run fails. Each finished file patch passes from the parser
 * through push_file_entry into one vector, which refine then edits in place. One commit more than
 * the limit is requested, so that its record can show that older history exists without becoming
 * an entry.
 */
#include "history/file_history.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <unistd.h>

#include "diff/binary.h"
#include "diff/untracked.h"
#include "git/errors.h"
#include "git/line_reader.h"
#include "git/objects.h"
#include "git/refs.h"
#include "git/runner.h"
#include "target/resolve.h"

namespace history {

namespace {

// git keeps its commit count in an int: the count asked (limit + 1) must fit.
constexpr std::uint64_t kMaxLimit = std::numeric_limits<std::int32_t>::max() - 1;

bool special_mode(const std::optional<std::string>& m) { return m && (*m == "120000" || *m == "160000"); }

// Feeds git's output to the parser line by line. Returns the first read
// error, after which nothing more is parsed.
std::optional<Error> feed_output(int fd, LogPatchParser& parser) {
  std::optional<Error> read_error = git::read_lines(fd, [&parser](std::string_view line) { parser.line(line); });
  parser.finish();
  return read_error;
}

// The three passes depend on their order: the first can turn a text patch into a binary one, and
// the other two pick their files by the binary flag. Each pass keeps pointers into the files
// vectors, so no entry or file may be added or removed while it runs.
void refine(const git::Repo& repo, std::vector<HistoryEntry>& entries, bool textconv) {
  // Binary after all: text patches of files whose extension names a binary kind.
  std::vector<diff::FileDiff*> candidates;
  for (HistoryEntry& e : entries) {
    for (diff::FileDiff& f : e.files) {
      // A patch without hunks, such as a bare mode change, has no text to reconsider, and SVG is
      // left out because its content is text.
      if (!f.binary && !f.lfs && !f.hunks.empty() && f.file_type && f.file_type->kind != diff::FileKind::svg)
        candidates.push_back(&f);
    }
  }
  if (!candidates.empty()) {
    const std::vector<bool> binary = diff::classify_binary_files(repo, false, candidates, textconv);
    for (std::size_t i = 0; i < candidates.size() && i < binary.size(); ++i)
      if (binary[i]) diff::make_binary(*candidates[i]);
  }

  // File types of binary files from their content.
  std::vector<diff::FileDiff*> untyped;
  for (HistoryEntry& e : entries)
    for (diff::FileDiff& f : e.files)
      if (needs_type_detection(f)) untyped.push_back(&f);
  if (!untyped.empty()) {
    std::vector<std::pair<std::size_t, diff::FileDiff>> typed;
    typed.reserve(untyped.size());
    // The diffs are moved out with their index and moved back by it, so until the loop below ends
    // the entries hold moved-from files.
    for (std::size_t i = 0; i < untyped.size(); ++i) typed.emplace_back(i, std::move(*untyped[i]));
    diff::classify_binary_file(repo, false, typed);
    for (auto& [pos, f] : typed)
      if (pos < untyped.size()) *untyped[pos] = std::move(f);
  }

  // Sizes of binary files, all in one query.
  if (entries.empty()) return;
  std::vector<diff::FileDiff*> binaries;
  std::vector<diff::BlobSizeRequest> requests;
  for (HistoryEntry& e : entries) {
    for (diff::FileDiff& f : e.files) {
      if (!f.binary) continue;
      binaries.push_back(&f);
      requests.push_back(diff::BlobSizeRequest{f.old_oid, f.new_oid, f.new_path});
    }
  }
  if (requests.empty()) return;
  const target::ResolvedTarget newest = target::ResolvedTarget::for_history_commit(entries.front().commit);
  const std::vector<diff::BlobSizes> sizes = diff::blob_sizes(repo, newest.new_side, requests);
  for (std::size_t i = 0; i < binaries.size() && i < sizes.size(); ++i) {
    if (!binaries[i]->old_size) binaries[i]->old_size = sizes[i].first;
    if (!binaries[i]->new_size) binaries[i]->new_size = sizes[i].second;
  }
}

}  // namespace

std::uint64_t effective_limit(std::uint64_t limit) {
  if (limit == 0) return 1;
  // UINT64_MAX becomes 2147483646, so limit + 1 is 2147483647, the largest 32-bit int; unclamped,
  // the sum would wrap to 0.
  return limit > kMaxLimit ? kMaxLimit : limit;
}

bool needs_type_detection(const diff::FileDiff& file) {
  return file.binary && !file.file_type && !special_mode(file.old_mode) && !special_mode(file.new_mode);
}

void push_file_entry(std::uint64_t limit, std::vector<HistoryEntry>& entries, const NumberedCommit& current,
                     diff::FileDiff file) {
  // Ordinals start at 1: with a limit of 5 git sends up to six records, and the patches of the
  // sixth stop here.
  if (current.first > limit) return;
  if (!entries.empty() && entries.back().commit.id == current.second.id) {
    entries.back().files.push_back(std::move(file));
    return;
  }
  HistoryEntry& e = entries.emplace_back();
  e.commit = current.second;
  e.files.push_back(std::move(file));
}

std::vector<std::string> file_history_args(std::string_view path, const HistoryOptions& options) {
  const std::uint64_t limit = effective_limit(options.limit);
  // "log" has to stay first, because file_history inserts --no-textconv at index 1 for its second
  // run.
  std::vector<std::string> args{"log",       "--no-color", "--no-ext-diff", "--no-show-signature",
                                "--src-prefix=a/", "--dst-prefix=b/", "--follow",  "--no-merges",
                                "--patch",   "--full-index"};
  args.push_back(fmt::format("-U{}", options.context));
  if (options.ignore_whitespace) args.emplace_back("-w");
  args.push_back(fmt::format("--max-count={}", limit + 1));
  args.emplace_back(kLogPatchFormat);
  // Whatever the person's configuration says: a submodule's patch is its two
  // "Subproject commit" lines, and the commit that created the file shows
  // its patch too.
  args.emplace_back("--submodule=short");
  args.emplace_back("--root");
  args.push_back(options.rev ? *options.rev : std::string("HEAD"));
  args.emplace_back("--");
  // Without the literal prefix git would read * as a wildcard and a leading colon as pathspec
  // magic.
  args.push_back(fmt::format(":(literal){}", path));
  return args;
}

Result<HistoryList> parse_log_patches(const git::Repo& repo, const std::vector<std::string>& args,
                                      std::uint64_t limit, bool textconv) {
  platform::Command cmd = git::command(repo);
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.in = platform::Stdio::Null;
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Piped;
  auto child = platform::spawn(cmd);
  if (!child) return fail(std::move(child).error().context("failed to run git"));
  if (!child->out.valid() || !child->err.valid()) return fail("failed to run git: its output isn't piped");

  // Standard error is read on a thread of its own so that git never blocks on it.
  auto err_bytes = std::make_shared<std::string>();
  // The thread shares ownership of the string, which therefore outlives this function if the
  // thread is detached below.
  std::thread drain([err_bytes, fd = std::move(child->err)]() mutable { *err_bytes = git::drain_pipe(std::move(fd)); });

  std::vector<HistoryEntry> entries;
  LogPatchParser parser([&](const NumberedCommit& c, diff::FileDiff f) {
    push_file_entry(limit, entries, c, std::move(f));
  });
  std::optional<Error> read_error = feed_output(child->out.get(), parser);
  // After a read error git may still be writing; emptying the pipe keeps it from blocking while
  // wait() waits for it to end.
  git::discard_rest(child->out.get());
  child->out.close();

  auto status = child->wait();
  if (!status) {
    drain.detach();  // it ends with git's output
    return fail(std::move(status).error());
  }
  // Joining first makes err_bytes complete, and free of a data race, before the error is built
  // from it.
  drain.join();
  if (!status->success()) return fail(git::git_error(args, *err_bytes));
  if (read_error) return fail(std::move(*read_error));

  refine(repo, entries, textconv);
  // Record lines are counted, not entries, so a malformed record or one without a patch counts
  // too. With a limit of 5, six records give true and five give false.
  return HistoryList{std::move(entries), parser.records_seen() > limit};
}

Result<HistoryList> file_history(const git::Repo& repo, std::string_view path, const HistoryOptions& options) {
  // The revision stands before the "--", where git would take a leading dash as the start of an
  // option.
  if (options.rev && options.rev->starts_with('-'))
    return fail(fmt::format("Revisions can't start with \"-\": {}", *options.rev));
  std::string followed(path);
  if (!options.rev) {
    if (!git::resolve_commit(repo, "HEAD")) return HistoryList{};
    if (auto source = git::staged_rename_source(repo, path)) followed = std::move(*source);
  }
  const std::uint64_t limit = effective_limit(options.limit);
  std::vector<std::string> args = file_history_args(followed, options);

  auto first = parse_log_patches(repo, args, limit, true);
  if (first) return first;
  args.insert(args.begin() + 1, "--no-textconv");
  auto retry = parse_log_patches(repo, args, limit, false);
  if (retry) return retry;
  return fail(git::retry_failure(fmt::format("can't read the history of {}", path), first.error(), retry.error()));
}

}  // namespace history
