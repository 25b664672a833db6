#include "diff/load.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "base/parallel.h"
#include "base/utf8.h"
#include "diff/untracked.h"
#include "git/errors.h"
#include "git/objects.h"
#include "git/runner.h"
#include "git/status.h"
#include "target/endpoints.h"

namespace diff {

std::vector<std::string> literal_pathspecs(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) out.push_back(":(literal)" + p);
  return out;
}

std::vector<std::string> load_args(const LoadParams& p) {
  // Every option that shapes what the parser reads is stated here, whatever
  // the person's configuration says: colours, external diff programs, path
  // prefixes, and submodules as two "Subproject commit" lines (the other
  // submodule formats list made-up files or leave the submodule out).
  std::vector<std::string> args = {"diff",          "--no-color",        "--no-ext-diff", "--submodule=short",
                                   "--src-prefix=a/", "--dst-prefix=b/", "--find-renames", "--full-index",
                                   "-U" + std::to_string(p.context)};
  if (p.ignore_whitespace) args.emplace_back("-w");
  for (std::string& e : target::diff_endpoints(p.old_side, p.new_side)) args.push_back(std::move(e));
  args.emplace_back("--");
  for (std::string& s : literal_pathspecs(p.paths)) args.push_back(std::move(s));
  return args;
}

namespace {

// Whether the repository's configuration names any text-conversion command.
bool any_conversion(const git::Repo& repo) {
  auto out = git::run(repo, {"config", "-z", "--get-regexp", "^diff\\..*\\.textconv$"});
  return out && !out->empty();
}

// One entry of git's raw listing ("-z"): ":<old mode> <new mode> <old id>
// <new id> <status>", then the path, or the old and the new path for a
// rename or a copy.
struct RawEntry {
  std::string old_mode, new_mode, old_oid, new_oid;
  char status = 0;
  std::string old_path, new_path;
};

std::vector<RawEntry> parse_raw(std::string_view out) {
  std::vector<RawEntry> entries;
  auto next = [&]() -> std::optional<std::string_view> {
    if (out.empty()) return std::nullopt;
    const std::size_t z = out.find('\0');
    std::string_view field = out.substr(0, z);
    out.remove_prefix(z == std::string_view::npos ? out.size() : z + 1);
    return field;
  };
  while (auto head = next()) {
    if (head->empty() || head->front() != ':') break;
    std::vector<std::string_view> parts;
    std::string_view rest = head->substr(1);
    while (!rest.empty()) {
      const std::size_t sp = rest.find(' ');
      parts.push_back(rest.substr(0, sp));
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
    if (parts.size() != 5 || parts[4].empty()) break;
    RawEntry e{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), std::string(parts[3]),
               parts[4].front(), {}, {}};
    auto first = next();
    if (!first) break;
    e.old_path = e.new_path = std::string(*first);
    if (e.status == 'R' || e.status == 'C') {
      auto second = next();
      if (!second) break;
      e.new_path = std::string(*second);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::optional<std::string> real_oid(const std::string& id) {
  if (id.empty() || id.find_first_not_of('0') == std::string::npos) return std::nullopt;
  return id;
}

// The files git lists as modified (or renamed or copied with changes) that
// the patch left out: a text conversion that prints the same text for both
// sides makes git write nothing at all for a file. Each such file that has a
// conversion is handed on with no lines, marked for it.
Result<void> add_unchanged_conversions(const LoadParams& p, SeenSet& seen, std::size_t& counter,
                                       const Consumer& consumer) {
  std::vector<std::string> args = {"diff", "--raw", "-z", "--no-abbrev", "--no-ext-diff", "--submodule=short",
                                   "--find-renames"};
  for (std::string& e : target::diff_endpoints(p.old_side, p.new_side)) args.push_back(std::move(e));
  args.emplace_back("--");
  for (std::string& s : literal_pathspecs(p.paths)) args.push_back(std::move(s));
  const std::string out = VT_TRY(git::run(p.repo, args));
  std::vector<RawEntry> missing;
  for (RawEntry& e : parse_raw(out)) {
    if (e.status != 'M' && e.status != 'R' && e.status != 'C') continue;
    if (seen.contains({e.old_path, e.new_path})) continue;
    missing.push_back(std::move(e));
  }
  if (missing.empty()) return {};
  std::vector<std::string> shown;
  for (const RawEntry& e : missing) shown.push_back(e.new_path);
  const std::vector<bool> converted = git::textconv_paths(p.repo, shown);
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i >= converted.size() || !converted[i]) continue;
    RawEntry& e = missing[i];
    FileDiff f;
    f.status = e.status == 'R' ? FileStatus::renamed : e.status == 'C' ? FileStatus::copied : FileStatus::modified;
    f.old_path = utf8::valid(e.old_path) ? e.old_path : utf8::lossy(e.old_path);
    f.new_path = utf8::valid(e.new_path) ? e.new_path : utf8::lossy(e.new_path);
    f.old_mode = e.old_mode;
    f.new_mode = e.new_mode;
    f.old_oid = real_oid(e.old_oid);
    f.new_oid = real_oid(e.new_oid);
    f.conversion_unchanged = true;
    if (!seen.emplace(f.old_path, f.new_path).second) continue;
    consumer(counter++, finish_file(std::move(f)));
  }
  return {};
}

}  // namespace

Result<void> load(const LoadParams& p, const Consumer& consumer) {
  std::vector<std::string> args = load_args(p);
  const bool new_is_worktree = p.new_side.is_worktree();

  // The untracked listing runs beside the diff and is always joined before
  // this function returns.
  std::optional<Result<std::vector<std::string>>> untracked;
  std::jthread lister;
  if (new_is_worktree && p.include_untracked) {
    lister = std::jthread([&untracked, &p, specs = literal_pathspecs(p.paths)] {
      untracked.emplace(git::status_paths(p.repo, specs));
    });
  }

  // Whether any text conversion is configured is asked beside the diff.
  std::optional<bool> conversions;
  std::jthread asking([&conversions, &p] { conversions = any_conversion(p.repo); });

  SeenSet seen;
  std::size_t counter = 0;
  Result<void> first = stream(p.repo, new_is_worktree, args, true, seen, counter, consumer, p.stop);
  asking.join();
  if (p.stop && p.stop->stopped()) return fail("the diff was stopped");
  if (first && *conversions) VT_TRY(add_unchanged_conversions(p, seen, counter, consumer));
  if (!first) {
    args.insert(args.begin() + 1, "--no-textconv");
    Result<void> retry = stream(p.repo, new_is_worktree, args, false, seen, counter, consumer);
    if (!retry) {
      return std::unexpected(git::retry_failure("can't read the diff", first.error(), retry.error()));
    }
  }
  if (!lister.joinable()) return {};
  lister.join();
  if (!*untracked) return std::unexpected(std::move(*untracked).error());
  // The untracked files are read in runs of neighbours in the listing (which
  // share their folders) by a few threads, and handed on in the listing's
  // order; only a few runs are held at a time.
  auto& paths = **untracked;
  constexpr std::size_t RUN = 128;
  const std::size_t runs = (paths.size() + RUN - 1) / RUN;
  parallel::in_order(
      runs, 8, 16,
      [&](std::size_t r) {
        UntrackedReader reader(p.repo);
        std::vector<std::optional<FileDiff>> records;
        for (std::size_t i = r * RUN; i < std::min(paths.size(), (r + 1) * RUN); ++i)
          records.push_back(reader.record(std::move(paths[i])));
        return records;
      },
      [&](std::size_t, std::vector<std::optional<FileDiff>> records) {
        for (auto& f : records) {
          if (!f) continue;
          // The file was read by its bytes; a name that is not UTF-8 is shown
          // as git's diff shows a tracked one, with replacement characters.
          if (f->new_path && !utf8::valid(*f->new_path)) f->new_path = utf8::lossy(*f->new_path);
          consumer(counter++, std::move(*f));
        }
      });
  return {};
}

}  // namespace diff
