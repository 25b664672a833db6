// The diff records checked against git itself on a real history: paths,
// status letters, modes, ids and counts against git's raw and numstat
// output, hunk headers against its patch text, and every line number and
// line text against the blobs and work-tree files of both sides.

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/utf8.h"
#include "diff/load.h"
#include "diff/untracked.h"
#include "git/repo.h"
#include "git/runner.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;
using diff::FileDiff;
using diff::FileStatus;
using diff::LineKind;
using diff::SideSource;
using testing_support::numbered_lines;
using testing_support::TempRepo;

// The pieces between `sep` bytes; a last piece without `sep` after it counts,
// an empty text or a final `sep` gives no empty piece at the end.
std::vector<std::string> split_at(std::string_view s, char sep) {
  // Empty pieces inside the text are kept, so "a\n\nb" gives "a", "" and "b". check_side relies on
  // this, because it finds line n at index n - 1. The pieces are copies, so callers may pass the
  // temporary string that t.git returns.
  std::vector<std::string> out;
  while (!s.empty()) {
    const std::size_t at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

// One entry of git's "--raw -z" output, with its "--numstat -z" counts.
struct Expected {
  std::string old_mode, new_mode, old_oid, new_oid;
  char status = 'M';
  int score = -1;
  std::string old_path, new_path;
  std::optional<std::uint32_t> additions, deletions;  // none for binary ("-")
};

// Runs git twice with the same options and joins the two outputs by position: the k-th numstat
// entry belongs to the k-th raw entry. An option added to one command and not the other could
// break that pairing, and the count check at the end only notices a different number of entries.
std::vector<Expected> expected_entries(const TempRepo& t, const std::vector<std::string>& diff_opts) {
  std::vector<std::string> raw_args = {"diff", "--raw", "-z", "--no-abbrev", "--find-renames"};
  raw_args.insert(raw_args.end(), diff_opts.begin(), diff_opts.end());
  const auto raw = split_at(t.git(raw_args), '\0');
  std::vector<Expected> out;
  // The index moves inside the body because an entry takes a varying number of pieces: a head and
  // one path, or a head and two paths for a rename or copy.
  for (std::size_t i = 0; i < raw.size();) {
    const std::string& head = raw[i++];
    if (head.empty()) continue;
    Expected e;
    // ":om nm os ns S"
    std::vector<std::string> w;
    std::string_view h(head);
    h.remove_prefix(1);
    while (!h.empty()) {
      const std::size_t sp = h.find(' ');
      w.emplace_back(h.substr(0, sp));
      if (sp == std::string_view::npos) break;
      h.remove_prefix(sp + 1);
    }
    EXPECT_EQ(w.size(), 5u) << head;
    // With a malformed head it is unknown how many paths follow, so reading on would take paths
    // for heads.
    if (w.size() != 5) break;
    e.old_mode = w[0];
    e.new_mode = w[1];
    e.old_oid = w[2];
    e.new_oid = w[3];
    e.status = w[4][0];
    // "R097" gives status R and score 97, while a plain "M" leaves the score at -1.
    if (w[4].size() > 1) e.score = std::stoi(w[4].substr(1));
    // A file name may hold bytes that are not UTF-8, so the expected path is the lossy form, and
    // that is what the record's path is compared with.
    e.old_path = utf8::lossy(raw[i++]);
    e.new_path = e.old_path;
    if (e.status == 'R' || e.status == 'C') e.new_path = utf8::lossy(raw[i++]);
    out.push_back(e);
  }
  std::vector<std::string> num_args = {"diff", "--numstat", "-z", "--find-renames"};
  num_args.insert(num_args.end(), diff_opts.begin(), diff_opts.end());
  const auto num = split_at(t.git(num_args), '\0');
  std::size_t k = 0;
  for (std::size_t i = 0; i < num.size() && k < out.size();) {
    const std::string& f = num[i++];
    if (f.empty()) continue;
    const std::size_t t1 = f.find('\t');
    const std::size_t t2 = f.find('\t', t1 + 1);
    const std::string a = f.substr(0, t1), d = f.substr(t1 + 1, t2 - t1 - 1);
    // A "-" leaves the optional empty, which keeps a binary file apart from a text file with 0
    // counted lines.
    if (a != "-") out[k].additions = static_cast<std::uint32_t>(std::stoul(a));
    if (d != "-") out[k].deletions = static_cast<std::uint32_t>(std::stoul(d));
    // A plain entry is "3\t1\tpath" in one piece. A rename is "3\t1\t" with nothing after the
    // second tab, then the old and new path as pieces of their own, which must be skipped or they
    // would be parsed as counts.
    if (t2 + 1 == f.size()) i += 2;  // a rename: the two paths follow
    ++k;
  }
  EXPECT_EQ(k, out.size());
  return out;
}

// Git's raw output writes an all-zero id for a side that does not exist, and also for work-tree
// content that it has not hashed.
bool zero_oid(const std::string& s) { return s.find_first_not_of('0') == std::string::npos; }

// Mode "000000" is how raw output marks the missing side of an addition or deletion, where a
// record has no mode at all.
std::optional<std::string> opt_mode(const std::string& m) {
  return m == "000000" ? std::nullopt : std::optional<std::string>(m);
}

// The patch text of git split into its files, each as its "@@ " lines.
std::vector<std::vector<std::string>> patch_hunk_headers(const TempRepo& t, const std::vector<std::string>& args) {
  std::vector<std::vector<std::string>> files;
  // Testing the start of the line is enough, since content lines in a patch begin with a space,
  // "+", "-" or a backslash. A file without hunks still gets an empty list, so index i stays the
  // i-th file of the patch.
  for (const std::string& line : split_at(t.git(args), '\n')) {
    if (line.starts_with("diff --git ")) files.emplace_back();
    else if (line.starts_with("@@ ") && !files.empty()) files.back().push_back(utf8::lossy(line));
  }
  return files;
}

// Git leaves out a count of 1 but writes a count of 0: start 5 gives "5" for one line, "5,0" for
// none and "5,3" for three.
std::string range_text(std::uint32_t start, std::uint32_t count) {
  return count == 1 ? std::to_string(start) : std::to_string(start) + "," + std::to_string(count);
}

// Rebuilds git's header exactly, so whole strings can be compared: old 7,6 and new 7,7 with
// section "int f()" give "@@ -7,6 +7,7 @@ int f()".
std::string header_of(const diff::Hunk& h) {
  std::string s = "@@ -" + range_text(h.old_start, h.old_count) + " +" + range_text(h.new_start, h.new_count) + " @@";
  if (!h.section.empty()) s += " " + h.section;
  return s;
}

// Checks every numbered line of one side against that side's content.
void check_side(const FileDiff& f, const std::string& content, bool old_side) {
  const auto lines = split_at(content, '\n');
  // True when the last line has no newline after it. "first\nlast" splits into the same two pieces
  // as "first\nlast\n", so this must be read from the content itself.
  const bool ends_open = !content.empty() && content.back() != '\n';
  for (const auto& h : f.hunks) {
    for (const auto& l : h.lines) {
      const auto no = old_side ? l.old_no : l.new_no;
      // A line that does not exist on this side has no number here, as with an added line on the
      // old side.
      if (!no) continue;
      // The range is asserted before the number is used as an index. A failed ASSERT leaves only
      // this function, and the caller goes on with its next check.
      ASSERT_GE(*no, 1u) << f.path();
      ASSERT_LE(*no, lines.size()) << f.path();
      const auto want = diff::decode_line(lines[*no - 1]);
      EXPECT_EQ(l.text, want.text) << f.path() << (old_side ? " old " : " new ") << *no;
      // Checked in one direction only: the flag belongs to the whole file, so the other side or
      // another line may have set it.
      if (want.non_utf8) {
        EXPECT_TRUE(f.non_utf8) << f.path();
      }
      const bool last_open = ends_open && *no == lines.size();
      // A context line carries the mark of either side.
      if (l.kind != LineKind::context) {
        // Added and deleted lines belong to one side, so the mark must match exactly, present or
        // absent. For a context line only a missing mark is an error.
        EXPECT_EQ(l.no_newline, last_open) << f.path() << " line " << *no;
      } else if (last_open) {
        EXPECT_TRUE(l.no_newline) << f.path();
      }
    }
  }
}

std::string worktree_content(const TempRepo& t, const std::string& path) {
  const fs::path p = t.path() / path;
  // Git stores a symlink as a blob holding the target path, so the target text is the content to
  // compare. The test must come first, since reading the path would follow the link to another
  // file.
  if (fs::is_symlink(p)) return fs::read_symlink(p).string();
  return testing_support::read_file(p);
}

struct Collected {
  std::vector<FileDiff> tracked;    // in git's order
  std::vector<FileDiff> untracked;  // in listing order
};

Collected run_load(const git::Repo& repo, SideSource old_side, SideSource new_side, std::uint32_t context,
                   bool untracked = true) {
  // Records are sorted by position here, so the comparison with git does not depend on the order
  // in which the callback receives them.
  std::map<std::size_t, FileDiff> by_pos;
  // The values are given by position and must stay in the order of the fields of LoadParams.
  diff::LoadParams p{repo, std::move(old_side), std::move(new_side), context, false, untracked, {}};
  auto r = diff::load(p, [&](std::size_t pos, FileDiff f) {
    // emplace keeps the first record when a position repeats and drops the second, so a duplicate
    // has to be reported here.
    EXPECT_FALSE(by_pos.contains(pos)) << pos;
    by_pos.emplace(pos, std::move(f));
  });
  // The streamed text is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(r) << r.error().to_string();
  Collected c;
  std::size_t want = 0;
  for (auto& [pos, f] : by_pos) {
    // Positions must run 0, 1, 2 and so on over tracked and untracked records together. With 0, 1,
    // 3 the third record is compared with 2 and fails.
    EXPECT_EQ(pos, want++) << "positions are consecutive";
    (f.untracked ? c.untracked : c.tracked).push_back(std::move(f));
  }
  return c;
}

// Compares a loaded diff with git's own views of the same diff.
void compare_with_git(const TempRepo& t, const Collected& got, const std::vector<std::string>& endpoints,
                      std::uint32_t context, bool new_is_worktree) {
  std::vector<std::string> opts = endpoints;
  // The "--" ends the revisions, so git cannot take an endpoint for a path. With no endpoints this
  // is a plain "git diff", the index against the work tree.
  opts.push_back("--");
  const auto expected = expected_entries(t, opts);
  // Without this, an empty diff on both sides would pass with nothing compared.
  EXPECT_GE(expected.size(), 1u);

  // Colour, prefixes and external diff tools can be changed by a user's git configuration, so they
  // are fixed here. The context must be the one given to run_load, or the hunk headers differ.
  std::vector<std::string> patch = {"diff", "--no-color", "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/",
                                    "--find-renames", "--full-index", "-U" + std::to_string(context)};
  patch.insert(patch.end(), opts.begin(), opts.end());
  const auto headers = patch_hunk_headers(t, patch);
  // Has to be fatal, because the headers are later looked up by a record's index in got.tracked.
  ASSERT_EQ(headers.size(), got.tracked.size());

  std::size_t k = 0;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.old_path + " -> " + e.new_path + " " + e.status);
    // A type change is a deletion followed by an addition in the patch.
    std::vector<const FileDiff*> mine;
    // A 'T' entry takes two records, so k advances by two and the later entries stay aligned with
    // their records.
    const std::size_t n = e.status == 'T' ? 2 : 1;
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_LT(k, got.tracked.size());
      mine.push_back(&got.tracked[k++]);
    }
    std::uint32_t adds = 0, dels = 0;
    bool any_binary = false, lfs = false;
    for (const FileDiff* f : mine) {
      adds += f->additions;
      dels += f->deletions;
      any_binary |= f->binary;
      lfs |= f->lfs;
      std::uint32_t a = 0, d = 0;
      for (const auto& h : f->hunks)
        for (const auto& l : h.lines) {
          // The comparison yields 0 or 1, so this counts the added lines. The totals are then
          // checked against the record's own counters, apart from LFS and too large files.
          a += l.kind == LineKind::add;
          d += l.kind == LineKind::del;
        }
      if (!f->lfs && !f->too_large) {
        EXPECT_EQ(a, f->additions);
        EXPECT_EQ(d, f->deletions);
      }
    }
    const FileDiff& f = *mine[0];
    // A submodule whose work tree is only dirty: git's patch has no index
    // line (so no modes) and one changed line, while its numstat counts 0.
    if (new_is_worktree && e.new_mode == "160000" && e.old_oid == e.new_oid) {
      EXPECT_EQ(f.old_mode, std::nullopt);
      ASSERT_EQ(f.hunks.size(), 1u);
      ASSERT_EQ(f.hunks[0].lines.size(), 2u);
      EXPECT_EQ(f.hunks[0].lines[1].text, "Subproject commit " + e.old_oid + "-dirty");
      continue;
    }
    switch (e.status) {
      case 'A':
        EXPECT_EQ(f.status, FileStatus::added);
        EXPECT_EQ(f.old_path, std::nullopt);
        EXPECT_EQ(f.new_path, e.new_path);
        break;
      case 'D':
        EXPECT_EQ(f.status, FileStatus::deleted);
        EXPECT_EQ(f.old_path, e.old_path);
        EXPECT_EQ(f.new_path, std::nullopt);
        break;
      case 'M':
        // mode.sh only gains its executable bit, so it has no hunks and counts as mode_changed.
        // modeedit.sh changes mode and text and is modified. The binary test is needed because a
        // binary file has no hunks even when its content changed.
        EXPECT_EQ(f.status, (e.old_mode != e.new_mode && f.hunks.empty() && !f.binary) ? FileStatus::mode_changed
                                                                                       : FileStatus::modified);
        EXPECT_EQ(f.old_path, e.old_path);
        EXPECT_EQ(f.new_path, e.new_path);
        break;
      case 'R':
      case 'C':
        EXPECT_EQ(f.status, e.status == 'R' ? FileStatus::renamed : FileStatus::copied);
        EXPECT_EQ(f.old_path, e.old_path);
        EXPECT_EQ(f.new_path, e.new_path);
        EXPECT_EQ(f.similarity, e.score);
        break;
      case 'T':
        EXPECT_EQ(f.status, FileStatus::deleted);
        EXPECT_EQ(mine[1]->status, FileStatus::added);
        EXPECT_EQ(f.old_path, e.old_path);
        EXPECT_EQ(mine[1]->new_path, e.new_path);
        break;
      default:
        ADD_FAILURE() << "unexpected status " << e.status;
    }
    // With the content unchanged (a pure mode change, a 100% rename) git's
    // patch has no index line: no ids, and modes only from mode lines.
    const bool same_content = e.old_oid == e.new_oid && !zero_oid(e.old_oid);
    if (same_content) {
      EXPECT_EQ(f.old_oid, std::nullopt);
      EXPECT_EQ(f.new_oid, std::nullopt);
      if (e.old_mode != e.new_mode) {
        EXPECT_EQ(f.old_mode, opt_mode(e.old_mode));
        EXPECT_EQ(f.new_mode, opt_mode(e.new_mode));
      } else {
        EXPECT_EQ(f.old_mode, std::nullopt);
        EXPECT_EQ(f.new_mode, std::nullopt);
      }
    } else if (e.status != 'T') {
      EXPECT_EQ(f.old_mode, opt_mode(e.old_mode));
      EXPECT_EQ(f.new_mode, opt_mode(e.new_mode));
      EXPECT_EQ(f.old_oid, zero_oid(e.old_oid) ? std::nullopt : std::optional(e.old_oid));
      // A zero id on a work-tree diff is left unchecked: the patch can carry an id that git
      // computed for the file, but raw output gives nothing to compare it with.
      if (!zero_oid(e.new_oid)) {
        EXPECT_EQ(f.new_oid, e.new_oid);
      } else if (!new_is_worktree) {
        EXPECT_EQ(f.new_oid, std::nullopt);
      }
    }
    if (!e.additions) {
      // A binary file renamed without changes: git's patch says nothing of
      // its content (numstat still looks), so the record is not binary.
      if (!(same_content && f.hunks.empty())) {
        EXPECT_TRUE(any_binary) << "git counts it as binary";
      }
      EXPECT_EQ(adds, 0u);
      EXPECT_EQ(dels, 0u);
    } else if (lfs) {
      // Numstat counts the lines of the pointer text, which are not changes of the stored file, so
      // git's numbers are not used here.
      EXPECT_EQ(adds, 0u);
    } else if (any_binary) {
      // Diffed as text by git, found binary by its content (a binary kind by extension).
      EXPECT_TRUE(f.file_type.has_value());
      EXPECT_TRUE(f.hunks.empty());
    } else {
      EXPECT_EQ(adds, *e.additions);
      EXPECT_EQ(dels, *e.deletions);
    }

    for (const FileDiff* m : mine) {
      // The pointers in mine point into got.tracked, so the subtraction gives the record's index
      // there, which is also its index in headers. Copying the records into mine would break this.
      const std::size_t idx = static_cast<std::size_t>(m - got.tracked.data());
      if (!m->hunks.empty()) {
        std::vector<std::string> ours;
        for (const auto& h : m->hunks) ours.push_back(header_of(h));
        EXPECT_EQ(ours, headers[idx]);
      }
      // The id of a submodule is a commit of another repository, so there is no blob here to read
      // its lines from.
      const bool submodule = m->old_mode == "160000" || m->new_mode == "160000";
      if (m->hunks.empty() || submodule) continue;
      if (m->old_oid) {
        check_side(*m, t.git({"cat-file", "blob", *m->old_oid}), true);
      }
      // The work tree comes before the id, because the blob of an uncommitted edit need not be in
      // the object store.
      if (m->new_path && new_is_worktree) {
        check_side(*m, worktree_content(t, *m->new_path), false);
      } else if (m->new_oid) {
        check_side(*m, t.git({"cat-file", "blob", *m->new_oid}), false);
      }
    }
  }
  // Catches records left over after git's last entry.
  EXPECT_EQ(k, got.tracked.size());
}

void check_untracked(const TempRepo& t, const Collected& got) {
  std::vector<std::string> listed;
  for (std::string p : split_at(t.git({"ls-files", "--others", "--exclude-standard", "-z"}), '\0')) {
    if (p.empty()) continue;
    // Git lists a nested repository as "nested/", while the record's path has no slash at the end.
    if (p.back() == '/') p.pop_back();
    listed.push_back(utf8::lossy(p));
  }
  std::vector<std::string> ours;
  for (const FileDiff& f : got.untracked) ours.push_back(*f.new_path);
  EXPECT_EQ(ours, listed);
  for (const FileDiff& f : got.untracked) {
    SCOPED_TRACE(*f.new_path);
    EXPECT_EQ(f.status, FileStatus::added);
    EXPECT_EQ(f.old_path, std::nullopt);
    const fs::path p = t.path() / *f.new_path;
    // is_directory follows links, so a symlink to a directory needs the second test to be treated
    // as a link.
    if (fs::is_directory(p) && !fs::is_symlink(p)) {
      ASSERT_EQ(f.hunks.size(), 1u);
      EXPECT_EQ(f.hunks[0].lines[0].text, "Nested git repository (not a submodule)");
      continue;
    }
    int code = 0;
    // With --no-index git exits with 1 when the files differ, so the status is taken into code and
    // not judged. The record's path is also used to open the file, so untracked names in the
    // fixture must be valid UTF-8.
    const std::string num = t.git({"diff", "--no-index", "--numstat", "-z", "--", "/dev/null", *f.new_path}, true, &code);
    // Cuts at the second tab: "3\t0\t" and whatever follows becomes "3\t0".
    const std::string counts = num.substr(0, num.find('\t', num.find('\t') + 1));
    if (counts == "-\t-") {
      EXPECT_TRUE(f.binary);
      EXPECT_EQ(f.additions, 0u);
    } else if (!f.binary) {
      EXPECT_EQ(std::to_string(f.additions) + "\t0", counts);
      check_side(f, worktree_content(t, *f.new_path), false);
    }
  }
}

// File names that need care: quoting, spaces, " b/" inside, non-ASCII,
// leading dashes and glob characters.
const std::vector<std::string>& odd_names() {
  // The position in this list matters: SetUp renames the entries whose index divides by 3 and
  // edits the others, so a name put in the middle changes what happens to those after it. Some
  // literals are split because a hex escape would otherwise swallow a following letter such as "c"
  // or "d".
  static const std::vector<std::string> names = {
      "tab\tname.txt",      "new\nline.txt",      "quote\"q.txt",         "back\\slash.txt",
      "space name.txt",     "trailing space .txt", "\xc3\xbc" "n" "\xc3\xaf" "c" "\xc3\xb6" "d" "\xc3\xa9" ".txt",
      "-leading-dash.txt",  "glob*?[ab].txt",     "dir b/x b/y.txt",      "a/b/c.txt",
      "caf\xe9-latin1-name.txt", "--", ":(literal)magic.txt",
  };
  return names;
}

// Writes six functions of 17 lines each, counting the blank line after them. Variant 1 adds one
// line after "x += 6;" in functions 0, 2 and 4, so the two variants differ in three separate
// places.
std::string c_source(int variant) {
  std::string s;
  for (int fn = 0; fn < 6; ++fn) {
    s += "int function_" + std::to_string(fn) + "(int x)\n{\n";
    for (int i = 0; i < 12; ++i) {
      s += "    x += " + std::to_string(i) + ";\n";
      if (variant == 1 && fn % 2 == 0 && i == 6) s += "    x *= 2; /* changed */\n";
    }
    s += "    return x;\n}\n\n";
  }
  return s;
}

class DiffOracle : public ::testing::Test {
 protected:
  // Runs anew for each test, so each has its own repository with two commits, a staged state and a
  // work tree that differ from one another.
  void SetUp() override {
    // The lengths are given because a string built from a plain literal would stop at the first
    // zero byte.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8);
    const std::string lfs_a =
        "version https://git-lfs.github.com/spec/v1\noid sha256:"
        "1111111111111111111111111111111111111111111111111111111111111111\nsize 1000\n";
    const std::string lfs_b =
        "version https://git-lfs.github.com/spec/v1\noid sha256:"
        "2222222222222222222222222222222222222222222222222222222222222222\nsize 2000\n";

    t.write("keep.txt", numbered_lines(1, 100));
    t.write("rename-me.txt", numbered_lines(1, 40, "rename"));
    t.write("mode.sh", "#!/bin/sh\necho mode\n");
    t.write("modeedit.sh", "#!/bin/sh\necho a\n");
    t.write("delete-me.txt", numbered_lines(1, 5, "gone"));
    t.write("crlf.txt", "one\r\ntwo\r\nthree\r\n");
    t.write("no-newline.txt", "first\nlast");
    t.write("gets-newline.txt", "first\nlast");
    t.write("latin1.txt", "caf\xe9\nna\xefve\nplain\n");
    t.write("blob.dat", std::string("\0\1\2binary", 9));
    t.write("image.png", png + "A");
    t.write("big.bin", lfs_a);
    t.write("typechange.txt", "was a file\n");
    t.write("code.c", c_source(0));
    t.write("fake.pdf", "plain text\n");
    t.write("latin1-section.txt", numbered_lines(1, 30));
    for (std::size_t i = 0; i < odd_names().size(); ++i) t.write(odd_names()[i], numbered_lines(1, 8, "odd"));
    // Records whose paths come from the "diff --git" line alone.
    t.write("bin b/x b/y.dat", std::string("\0one", 4));
    t.write("bin\ttab.dat", std::string("\0one", 4));
    t.write("mode b/m.sh", "echo\n");
    t.write("empty-deleted.txt", "deleted\n");
    t.write("logo.png", png + "logo");
    ASSERT_EQ(::symlink("keep.txt", (t.path() / "link").c_str()), 0);
    // The inner repository needs a commit before the outer "add -A", which then records it as a
    // submodule entry with mode 160000 pointing at that commit.
    fs::create_directories(t.path() / "sub");
    testing_support::git_in(t.path() / "sub", {"init", "-q"});
    testing_support::write_file(t.path() / "sub" / "s.txt", "s1\n");
    testing_support::git_in(t.path() / "sub", {"add", "-A"});
    testing_support::git_in(t.path() / "sub", {"commit", "-q", "-m", "s1"});
    fs::permissions(t.path() / "modeedit.sh", fs::perms::owner_exec, fs::perm_options::add);
    t.git({"add", "-A"});
    a = t.commit_all("first");

    // Second commit: every kind of change.
    t.write("keep.txt", numbered_lines(1, 10) + "inserted\n" + numbered_lines(11, 60) + numbered_lines(62, 100) + "tail\n");
    fs::remove(t.path() / "rename-me.txt");
    fs::create_directories(t.path() / "moved dir");
    t.write("moved dir/renamed now.txt", numbered_lines(1, 38, "rename") + "rename edited\n" + numbered_lines(40, 40, "rename"));
    fs::permissions(t.path() / "mode.sh", fs::perms::owner_exec, fs::perm_options::add);
    t.write("modeedit.sh", "#!/bin/sh\necho b\n");
    fs::permissions(t.path() / "modeedit.sh", fs::perms::owner_exec, fs::perm_options::remove);
    fs::remove(t.path() / "delete-me.txt");
    t.write("crlf.txt", "one\r\nTWO\r\nthree\r\n");
    t.write("no-newline.txt", "first\nLAST");
    t.write("gets-newline.txt", "first\nlast\n");
    t.write("latin1.txt", "caf\xe9\nna\xefve!\nplain\n");
    t.write("blob.dat", std::string("\0\1\2binarychanged", 16));
    t.write("image.png", png + "B");
    t.write("big.bin", lfs_b);
    // The old file must go first, since symlink fails on a path that exists.
    fs::remove(t.path() / "typechange.txt");
    ASSERT_EQ(::symlink("keep.txt", (t.path() / "typechange.txt").c_str()), 0);
    fs::remove(t.path() / "link");
    ASSERT_EQ(::symlink("code.c", (t.path() / "link").c_str()), 0);
    t.write("code.c", c_source(1));
    t.write("fake.pdf", "%PDF-1.4\nnot really a pdf\n");
    t.write("empty.txt", "");
    t.write("bin b/x b/y.dat", std::string("\0two", 4));
    t.write("bin\ttab.dat", std::string("\0two", 4));
    fs::permissions(t.path() / "mode b/m.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::remove(t.path() / "empty-deleted.txt");
    fs::rename(t.path() / "logo.png", t.path() / "logo moved.png");
    t.write("latin1-section.txt", numbered_lines(1, 14) + "caf\xe9 section\n" + numbered_lines(16, 30));
    for (std::size_t i = 0; i < odd_names().size(); ++i) {
      if (i % 3 == 0) {
        fs::remove(t.path() / odd_names()[i]);
        // For a name in a directory only the last part is kept: "dir b/x b/y.txt" at index 9
        // becomes "renamed-9-y.txt". Without a slash rfind returns npos, and npos + 1 is 0, so the
        // whole name is used.
        t.write("renamed-" + std::to_string(i) + "-" + odd_names()[i].substr(odd_names()[i].rfind('/') + 1),
                numbered_lines(1, 7, "odd") + "odd changed\n");
      } else {
        t.write(odd_names()[i], numbered_lines(1, 4, "odd") + "odd edited\n" + numbered_lines(6, 8, "odd"));
      }
    }
    testing_support::write_file(t.path() / "sub" / "s.txt", "s2\n");
    testing_support::git_in(t.path() / "sub", {"commit", "-q", "-a", "-m", "s2"});
    t.git({"add", "-A"});
    b = t.commit_all("second");

    // Uncommitted: staged and unstaged edits and untracked files.
    t.write("keep.txt", numbered_lines(1, 99) + "staged end\n");
    t.git({"add", "keep.txt"});
    t.write("keep.txt", "worktree start\n" + numbered_lines(2, 99) + "staged end\n");
    t.write("code.c", c_source(0));
    t.write("crlf.txt", "one\r\nTWO\r\nthree\r\nfour");
    t.write("staged-new.txt", "new in index\n");
    t.git({"add", "staged-new.txt"});
    fs::remove(t.path() / "no-newline.txt");
    t.write("untracked.txt", "u1\nu2\nu3");
    t.write("untracked latin1.txt", "ol\xe9\n");
    t.write("untracked-empty.txt", "");
    t.write("untracked.bin", std::string("\0\0\0", 3));
    t.write("untracked crlf.txt", "a\r\nb\r\n");
    t.write("sub dir/deep/file.txt", "deep\n");
    // Changed but not committed inside the submodule, so its commit stays the same and the
    // "-dirty" case of compare_with_git is reached.
    testing_support::write_file(t.path() / "sub" / "s.txt", "dirty\n");
    ASSERT_EQ(::symlink("keep.txt", (t.path() / "untracked-link").c_str()), 0);
    // Created after the last "add -A", so it stays untracked and gives check_untracked its nested
    // repository.
    fs::create_directories(t.path() / "nested");
    testing_support::git_in(t.path() / "nested", {"init", "-q"});
    repo.emplace(testing_support::open_repo(t));
  }

  TempRepo t;
  std::string a, b;
  std::optional<git::Repo> repo;
};

TEST_F(DiffOracle, TwoCommits) {
  // Context 0 yields ranges with a count of 0, and 10 joins changes that 3 keeps in separate
  // hunks.
  for (std::uint32_t ctx : {3u, 0u, 10u}) {
    SCOPED_TRACE("context " + std::to_string(ctx));
    auto got = run_load(*repo, SideSource::commit(a), SideSource::commit(b), ctx);
    // run_load asks for untracked files by default, but neither side is the work tree, so none may
    // appear.
    EXPECT_TRUE(got.untracked.empty());
    compare_with_git(t, got, {a, b}, ctx, false);
  }
}

TEST_F(DiffOracle, CommitAgainstWorkTree) {
  auto got = run_load(*repo, SideSource::commit(b), SideSource::worktree(), 3);
  compare_with_git(t, got, {b}, 3, true);
  check_untracked(t, got);
  EXPECT_FALSE(got.untracked.empty());
}

TEST_F(DiffOracle, IndexAgainstWorkTreeAndCommitAgainstIndex) {
  auto unstaged = run_load(*repo, SideSource::index(), SideSource::worktree(), 3);
  compare_with_git(t, unstaged, {}, 3, true);
  check_untracked(t, unstaged);
  // Here the new side is the index, whose content has real ids, so unlike the work-tree runs the
  // new ids are compared too.
  auto staged = run_load(*repo, SideSource::commit(b), SideSource::index(), 3);
  EXPECT_TRUE(staged.untracked.empty());
  compare_with_git(t, staged, {"--cached", b}, 3, false);
}

TEST_F(DiffOracle, RecordsOfSpecialFiles) {
  auto got = run_load(*repo, SideSource::commit(a), SideSource::commit(b), 3);
  // Returns a pointer into got.tracked, or null if nothing matches, hence the ASSERT_TRUE before
  // each use. Deleted records are skipped because a type change leaves a deletion and an addition.
  auto find = [&](std::string_view path) -> const FileDiff* {
    for (const auto& f : got.tracked)
      if (f.path() == path && f.status != FileStatus::deleted) return &f;
    return nullptr;
  };
  const FileDiff* lfs = find("big.bin");
  ASSERT_TRUE(lfs);
  EXPECT_TRUE(lfs->lfs);
  // The sizes are those written in the pointer text, not the length of the pointer file.
  EXPECT_EQ(lfs->old_size, 1000u);
  EXPECT_EQ(lfs->new_size, 2000u);
  const FileDiff* pdf = find("fake.pdf");
  ASSERT_TRUE(pdf);
  // Both versions are plain text to git. The second begins with "%PDF-1.4", and the record is
  // expected to be binary because of it.
  EXPECT_TRUE(pdf->binary);
  EXPECT_EQ(pdf->file_type->label, "PDF document");
  const FileDiff* blob = find("blob.dat");
  ASSERT_TRUE(blob);
  EXPECT_TRUE(blob->binary);
  EXPECT_EQ(blob->file_type->label, "Binary data");
  const FileDiff* sub = find("sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->new_mode, "160000");
  EXPECT_EQ(sub->file_type, std::nullopt);
  const FileDiff* link = find("link");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->old_mode, "120000");
  // A link's target is stored without a newline, so the last line must carry the mark.
  EXPECT_TRUE(link->hunks.back().lines.back().no_newline);
  const FileDiff* mode = find("mode.sh");
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->status, FileStatus::mode_changed);
  const FileDiff* latin = find("latin1.txt");
  ASSERT_TRUE(latin);
  EXPECT_TRUE(latin->non_utf8);
  const FileDiff* empty = find("empty.txt");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, FileStatus::added);
  EXPECT_TRUE(empty->hunks.empty());
  EXPECT_EQ(empty->new_oid, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  const FileDiff* moved = find("logo moved.png");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, FileStatus::renamed);
  EXPECT_EQ(moved->old_path, "logo.png");
  EXPECT_EQ(moved->similarity, 100);
  EXPECT_FALSE(moved->binary);  // git printed nothing about the content
  const FileDiff* spaced = find("bin b/x b/y.dat");
  ASSERT_TRUE(spaced);
  EXPECT_TRUE(spaced->binary);
  // A binary change has no "---" and "+++" lines, so the path must come from "diff --git a/bin b/x
  // b/y.dat b/bin b/x b/y.dat", where " b/" occurs more than once.
  EXPECT_EQ(spaced->old_path, "bin b/x b/y.dat");
  const FileDiff* code = find("code.c");
  ASSERT_TRUE(code);
  ASSERT_FALSE(code->hunks.empty());
  EXPECT_EQ(code->hunks[0].section, "int function_0(int x)");
}

}  // namespace
