#include "discard/record.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "discard/backup.h"
#include "discard/discard.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using discard::BackupKind;
using discard::DiscardBackup;
using discard::FileBackup;
using discard::SavedFile;
using testing_support::TempRepo;
using testing_support::porcelain_status;
using testing_support::repo_of;

namespace {

const std::string kId = "0123456789abcdef0123456789abcdef01234567";

TEST(DiscardRecord, EveryKindOfBackupReadsBackAsItWasWritten) {
  const std::vector<DiscardBackup> cases = {
      {},
      {{FileBackup{"a.txt", SavedFile{kId, BackupKind::File, 0644}, SavedFile{kId, BackupKind::File, 0755}}}, {}},
      {{FileBackup{"new/file", SavedFile{kId, BackupKind::File, 0600}, std::nullopt},
        FileBackup{"gone", std::nullopt, SavedFile{kId, BackupKind::File, 0644}},
        FileBackup{"link", SavedFile{kId, BackupKind::Symlink, 0}, SavedFile{kId, BackupKind::Symlink, 0}}},
       {}},
      // Names as the bytes they are: not UTF-8, with a line feed, a space, a NUL-free tab.
      {{FileBackup{"caf\xe9 \n\tname", SavedFile{kId, BackupKind::File, 0644}, std::nullopt}}, {"caf\xe9 \n\tname"}},
  };
  for (const DiscardBackup& b : cases) {
    for (const bool unfinished : {false, true}) {
      bool read_unfinished = !unfinished;
      auto back = discard::parse_record(discard::record_text(b, unfinished), &read_unfinished);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, b);
      EXPECT_EQ(read_unfinished, unfinished);
    }
  }
}

TEST(DiscardRecord, TextThatIsNoWholeRecordIsRefused) {
  const DiscardBackup b{{FileBackup{"a.txt", SavedFile{kId, BackupKind::File, 0644}, std::nullopt}}, {}};
  const std::string text = discard::record_text(b);
  EXPECT_FALSE(discard::parse_record(text.substr(0, text.size() - 1)));  // cut short
  EXPECT_FALSE(discard::parse_record("something else\n"));
  EXPECT_FALSE(discard::parse_record(text + "x"));
  std::string bad_state = text;
  bad_state.replace(bad_state.find("f644"), 4, "f9z4");
  EXPECT_FALSE(discard::parse_record(bad_state));
}

// The record is on disk before the first file changes. A program killed part
// way through the discard leaves some files discarded and some not; undo
// from the record brings every discarded one back, and none counts as
// changed since.
TEST(DiscardRecord, UndoFromTheRecordOfADiscardKilledPartWayBringsEverythingBack) {
  TempRepo r;
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) paths.push_back(fmt::format("src/f{:02}.txt", i));
  for (const auto& p : paths) r.write(p, "committed\n");
  r.commit_all("base");
  for (const auto& p : paths) r.write(p, "work of an afternoon: " + p + "\n");
  for (int i = 0; i < 6; ++i) {
    paths.push_back(fmt::format("new/u{}.txt", i));
    r.write(paths.back(), "untracked\n");
  }
  const std::string status_before = porcelain_status(r);
  std::vector<std::string> bytes_before;
  for (const auto& p : paths) bytes_before.push_back(r.read(p));

  for (const int discarded : {0, 25, 46}) {
    SCOPED_TRACE(fmt::format("{} files discarded before the kill", discarded));
    discard::remove_record(repo_of(r));
    // The discard stops right after its record is written, as if killed there...
    auto stopped = discard::discard_files(repo_of(r), paths, [&](const DiscardBackup& planned) -> Result<void> {
      if (auto kept = discard::write_record(repo_of(r), planned, true); !kept) return kept;
      return fail("killed");
    });
    ASSERT_FALSE(stopped);
    // ...and then its first files change, as far as the kill let it go.
    for (int i = 0; i < discarded; ++i) {
      if (paths[i].starts_with("src/"))
        r.git({"checkout-index", "-f", "-u", "--", paths[i]});
      else
        fs::remove(r.path() / paths[i]);
    }

    auto kept = discard::read_record(repo_of(r));
    ASSERT_TRUE(kept);
    // Only the files the discard reached are left to put back.
    EXPECT_EQ(kept->files.size(), static_cast<std::size_t>(discarded));
    auto skipped = discard::undo_discard(repo_of(r), *kept);
    ASSERT_TRUE(skipped) << skipped.error().to_string();
    EXPECT_TRUE(skipped->empty()) << skipped->front();
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(r.read(paths[i]), bytes_before[i]) << paths[i];
    EXPECT_EQ(porcelain_status(r), status_before);
  }
}

TEST(DiscardRecord, EachWorkTreeHasItsOwnRecordInTheCommonFolder) {
  TempRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("base");
  r.git({"worktree", "add", "-q", "-b", "side", (r.path() / "wt").string()});
  auto linked = git::Repo::open(r.path() / "wt");
  ASSERT_TRUE(linked);
  const git::Repo main = repo_of(r);
  EXPECT_EQ(discard::record_path(main).parent_path(), discard::record_path(*linked).parent_path());
  EXPECT_NE(discard::record_path(main), discard::record_path(*linked));
  const DiscardBackup b{{FileBackup{"a.txt", SavedFile{kId, BackupKind::File, 0644}, std::nullopt}}, {}};
  ASSERT_TRUE(discard::write_record(*linked, b));
  EXPECT_FALSE(discard::read_record(main));
  EXPECT_EQ(discard::read_record(*linked), b);
  discard::remove_record(*linked);
  EXPECT_FALSE(discard::read_record(*linked));
}

}  // namespace
