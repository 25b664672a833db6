/*
 * Builds diff models in three ways (from two commits, from an existing model with some files
 * loaded whole, and from generated text) and parses git's own diff as the reference to compare
 * them with. The model builders fill the file list first and compute total_lines from it last, so
 * the total has to be computed again after any change to the list.
 */
#include "diff_view/testing/diff_models.h"

#include <gtest/gtest.h>

#include <sstream>

#include "diff/load.h"
#include "git/repo.h"
#include "model/contents.h"
#include "model/file_lists.h"
#include "target/resolve.h"
#include "testing/fixtures.h"

namespace diff_view_testing {

namespace {

model::Sides sides_of(const testing_support::TempRepo& r, const std::string& from, const std::string& to) {
  return model::Sides{diff::SideSource::commit(r.rev(from)), diff::SideSource::commit(r.rev(to))};
}

}  // namespace

std::shared_ptr<model::DiffModel> load_diff(const testing_support::TempRepo& r, const std::string& from,
                                            const std::string& to, std::uint32_t context) {
  const git::Repo repo = testing_support::open_repo(r);
  const model::Sides sides = sides_of(r, from, to);
  auto dm = std::make_shared<model::DiffModel>();
  diff::LoadParams p{repo, sides.old_side, sides.new_side, context, false, false, {}};
  EXPECT_TRUE(diff::load(p, [&](std::size_t, diff::FileDiff f) {
    // The key is computed from f before f is moved into the file model.
    const std::uint64_t key = model::content_key(sides, f, 4);
    dm->files.push_back(std::make_shared<model::FileModel>(
        model::build_file_for_source(repo, model::DiffSource::none(), std::move(f), key, 4, context)));
  }));
  dm->total_lines = model::total_lines(dm->files);
  return dm;
}

std::shared_ptr<model::DiffModel> with_whole_files(const testing_support::TempRepo& r, const std::string& from,
                                                   const std::string& to, const model::DiffModel& m,
                                                   const std::set<std::size_t>& indexes) {
  const git::Repo repo = testing_support::open_repo(r);
  target::ResolvedTarget review = target::ResolvedTarget::range(r.rev(from), r.rev(to), {});
  // Copying the model gives dm its own file list, so putting other entries in it leaves the list
  // of m as it was.
  auto dm = std::make_shared<model::DiffModel>(m);
  model::load_whole_files(repo, review, nullptr, false, dm->files, indexes);
  dm->total_lines = model::total_lines(dm->files);
  return dm;
}

std::vector<GitFile> git_diff(const testing_support::TempRepo& r, const std::string& from, const std::string& to,
                              std::uint32_t context) {
  // The options keep the output parseable whatever the user's git settings are: non-ASCII paths
  // aren't escaped, no colour codes or external diff tool get in, and a rename comes out as a
  // deleted and an added file.
  const std::string out = r.git({"-c", "core.quotePath=false", "diff", "--no-color", "--no-ext-diff",
                                 "--no-renames", "-U" + std::to_string(context), from, to});
  std::vector<GitFile> files;
  std::istringstream in(out);
  std::string line;
  bool body = false;
  while (std::getline(in, line)) {
    if (line.starts_with("diff --git ")) {
      files.push_back({});
      body = false;
    } else if (line.starts_with("+++ ") && !body) {
      // Only the header before the first hunk names the file. Inside a hunk, an added line with
      // the text "++ x" also reads "+++ x", which the body flag keeps out of here. A deleted file
      // has "+++ /dev/null", so its path becomes "/dev/null".
      files.back().path = line.substr(line.starts_with("+++ b/") ? 6 : 4);
    } else if (line.starts_with("@@ ")) {
      GitHunk h;
      unsigned os = 0, oc = 1, ns = 0, nc = 1;
      // The search starts after the opening "@@ ". For "@@ -1,3 +1,4 @@ int f()" close is 12,
      // ranges is "-1,3 +1,4", and the section starts at close + 4, which is 16.
      const std::size_t close = line.find(" @@", 3);
      const std::string ranges = line.substr(3, close - 3);
      // Git leaves out a count of 1, so four forms are tried and a count that is missing stays 1.
      // "-3 +3,2" fails the first pattern after one number, and the second gives os 3, ns 3 and nc
      // 2. "-5 +7" falls through to the last pattern with both counts at 1.
      if (std::sscanf(ranges.c_str(), "-%u,%u +%u,%u", &os, &oc, &ns, &nc) != 4) {
        oc = nc = 1;
        if (std::sscanf(ranges.c_str(), "-%u +%u,%u", &os, &ns, &nc) != 3 &&
            std::sscanf(ranges.c_str(), "-%u,%u +%u", &os, &oc, &ns) != 3)
          std::sscanf(ranges.c_str(), "-%u +%u", &os, &ns);
      }
      h.old_start = os;
      h.old_count = oc;
      h.new_start = ns;
      h.new_count = nc;
      if (close + 3 < line.size()) h.section = line.substr(close + 4);
      files.back().hunks.push_back(std::move(h));
      body = true;
    } else if (body && !line.empty() && (line[0] == ' ' || line[0] == '+' || line[0] == '-')) {
      files.back().hunks.back().kinds.push_back(line[0]);
    } else if (body && line.empty()) {
      files.back().hunks.back().kinds.push_back(' ');  // an empty context line
    }
  }
  return files;
}

std::string numbered_lines(std::size_t n, const std::string& prefix) {
  std::string s;
  for (std::size_t i = 1; i <= n; ++i) s += prefix + " " + std::to_string(i) + "\n";
  return s;
}

std::shared_ptr<model::DiffModel> synthetic_diff(std::size_t files, std::size_t lines_per_file) {
  auto dm = std::make_shared<model::DiffModel>();
  constexpr std::size_t HUNK = 40, GAP = 10;
  for (std::size_t fi = 0; fi < files; ++fi) {
    auto f = std::make_shared<model::FileModel>();
    f->path = model::SharedText("src/module_" + std::to_string(fi) + "/generated.cc");
    f->status = diff::FileStatus::modified;
    f->lines.reserve(lines_per_file);
    std::uint32_t old_no = 1, new_no = 1;
    for (std::size_t i = 0; i < lines_per_file; ++i) {
      // A new hunk starts at every 40th line and closes the one before it. Each four lines hold
      // two context lines, one removed and one added, so 40 lines move both sides on by 30. The
      // first hunk thus ends at old_end 31, and the second has first_line 40 and old_start 41,
      // after 10 hidden lines.
      if (i % HUNK == 0) {
        if (i > 0) {
          f->hunks.back().end_line = i;
          f->hunks.back().old_end = old_no;
          old_no += GAP;
          new_no += GAP;
        }
        model::HunkEntry h;
        h.first_line = i;
        h.old_start = old_no;
        h.hidden_before = i == 0 ? 0 : GAP;
        f->hunks.push_back(h);
      }
      model::ModelLine l;
      // The offset is taken before the line's text is appended. The lines are joined without line
      // feeds, so a line's start is known only from its offset.
      l.offset = static_cast<std::uint32_t>(f->text.size());
      switch (i % 4) {
        case 2:
          l.kind = 2;
          l.old_no = old_no++;
          break;
        case 3:
          l.kind = 1;
          l.new_no = new_no++;
          break;
        default:
          l.old_no = old_no++;
          l.new_no = new_no++;
      }
      f->text += "    value_" + std::to_string(i) + " = compute(value, " + std::to_string(fi) + ");";
      f->lines.push_back(l);
    }
    // The loop closes a hunk only when the next one starts, so the last is closed here. With no
    // lines per file there is no hunk to close.
    if (!f->hunks.empty()) {
      f->hunks.back().end_line = lines_per_file;
      f->hunks.back().old_end = old_no;
    }
    dm->files.push_back(std::move(f));
  }
  dm->total_lines = model::total_lines(dm->files);
  return dm;
}

}  // namespace diff_view_testing
