/*
 * Checks the backup code from its text helpers up to a whole discard and undo. The helper tests
 * compare exact strings, while the saving and undo tests run real git in temporary repositories
 * and take git's own answers as the reference where they can. The undo tests get their backups
 * from discard_files, change the work tree or the object store in between, and then look at both
 * the returned list and the files on disk. Tests of early refusal also count git runs, because
 * failing before git starts is part of what back_up promises.
 */
#include "discard/backup.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "discard/discard.h"
#include "git/errors.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using discard::BackupEntry;
using discard::BackupKind;
using discard::DiscardBackup;
using discard::FileBackup;
using discard::PresentFile;
using discard::SavedFile;
using testing_support::TempDir;
using testing_support::TempRepo;

namespace {

using testing_support::repo_of;

using testing_support::GitTrace;

using testing_support::ScopedEnv;

// Asks git for the id independently of back_up. It is used for regular files alone, as hash-object
// would follow a link.
std::string hash_of(const TempRepo& r, const std::string& rel) {
  return std::string(git::trim(r.git({"hash-object", "--no-filters", "--", rel})));
}

// Reads from the object store, so it succeeds just for bytes that were really saved and not merely
// hashed.
std::string blob(const TempRepo& r, const std::string& id) { return r.git({"cat-file", "blob", id}); }

// Uses lstat, so a link's own bits are returned. The struct starts zeroed, and a missing path
// therefore gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// ---- Small pieces ----------------------------------------------------------------

TEST(BackupPieces, OutputLines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(discard::output_lines(""), V{});
  EXPECT_EQ(discard::output_lines("a\n"), V{"a"});
  // Covers three endings at once: a carriage return with a line feed, spaces to trim, and a last
  // line without a line feed.
  EXPECT_EQ(discard::output_lines("a\r\n b \nc"), (V{"a", "b", "c"}));
  // A blank line in the middle stays as an empty entry, so the callers' count checks still see it.
  EXPECT_EQ(discard::output_lines("a\n\nb\n"), (V{"a", "", "b"}));
}

TEST(BackupPieces, StdinPathQuoting) {
  // The first four names pass through unchanged, the backslash among them, because git reads an
  // unquoted line literally. The last three need quotes, and there the backslash is doubled as
  // well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain/file.txt", "plain/file.txt"},
      {"tab\there", "tab\there"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"back\\slash", "back\\slash"},
      {"\"quoted", "\"\\\"quoted\""},
      {"line\nfeed", "\"line\\nfeed\""},
      {"cr\r\\x\"", "\"cr\\r\\\\x\\\"\""},
  };
  for (const auto& [path, line] : cases) EXPECT_EQ(discard::stdin_path(path), line) << path;
}

TEST(BackupPieces, SameStateComparesIdKindAndMode) {
  const BackupEntry none;
  const BackupEntry file = SavedFile{"abc", BackupKind::File, 0644};
  EXPECT_TRUE(discard::same_state(none, none));
  EXPECT_FALSE(discard::same_state(none, file));
  EXPECT_FALSE(discard::same_state(file, none));
  EXPECT_TRUE(discard::same_state(file, file));
  EXPECT_FALSE(discard::same_state(file, SavedFile{"abd", BackupKind::File, 0644}));
  // Same id but another kind: a link's target text and a file's content can be the same blob.
  EXPECT_FALSE(discard::same_state(file, SavedFile{"abc", BackupKind::Symlink, 0}));
  EXPECT_FALSE(discard::same_state(file, SavedFile{"abc", BackupKind::File, 0755}));
  EXPECT_FALSE(discard::same_state(SavedFile{}, SavedFile{}));  // unknown never matches
  // The modes 0 and 0777 differ, yet the states match, since a link's mode is ignored.
  EXPECT_TRUE(discard::same_state(SavedFile{"l", BackupKind::Symlink, 0}, SavedFile{"l", BackupKind::Symlink, 0777}));
}

TEST(BackupPieces, FastImportStreamIsExact) {
  TempDir dir;
  testing_support::write_file(dir.path() / "a", "x\ny");
  testing_support::write_file(dir.path() / "empty", "");
  // The explicit length of 4 keeps the bytes after the NUL, which a plain C string would lose.
  // Together with the embedded line feed it shows that the stream goes by length, not by
  // delimiters.
  testing_support::write_file(dir.path() / "nul", std::string("a\0\nb", 4));
  ASSERT_EQ(::symlink("some/target", (dir.path() / "link").c_str()), 0);
  const std::vector<PresentFile> files = {
      {"a", dir.path() / "a", BackupKind::File, 0644},
      {"empty", dir.path() / "empty", BackupKind::File, 0644},
      {"nul", dir.path() / "nul", BackupKind::File, 0644},
      {"link", dir.path() / "link", BackupKind::Symlink, 0},
  };
  // Writing to a regular file instead of a pipe lets the test read the finished stream back.
  const fs::path out = dir.path() / "stream";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The call takes over the descriptor and flushes and closes it, so the file is complete when it
  // is read below.
  ASSERT_TRUE(discard::write_fast_import_stream(platform::Fd(fd), files));
  // Lengths count raw bytes: "x\ny" is 3 and "some/target" is 11. The line feed after the data
  // isn't counted, which is why the empty file shows "data 0" followed by a blank line.
  const std::string expected = std::string("blob\nmark :1\ndata 3\nx\ny\nget-mark :1\n") +
                               "blob\nmark :2\ndata 0\n\nget-mark :2\n" + "blob\nmark :3\ndata 4\n" +
                               std::string("a\0\nb", 4) + "\nget-mark :3\n" +
                               "blob\nmark :4\ndata 11\nsome/target\nget-mark :4\n";
  EXPECT_EQ(testing_support::read_file(out), expected);

  // A file that can't be read ends the stream with its path.
  const int fd2 = ::open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  // The path comes from the entry's relative name and not from the full file path, so the message
  // doesn't expose the temporary folder.
  auto r = discard::write_fast_import_stream(platform::Fd(fd2), {{"gone", dir.path() / "gone", BackupKind::File, 0}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "couldn't read gone: No such file or directory");
}

// ---- Saving and hashing -------------------------------------------------------------

TEST(BackUp, NothingPresentRunsNoGit) {
  TempRepo r;
  // Declared once the repository exists, so that the count below covers the back_up calls.
  GitTrace trace;
  for (bool save : {true, false}) {
    auto entries = discard::back_up(repo_of(r), std::vector<std::string>{"a", "b/c"}, save);
    ASSERT_TRUE(entries) << entries.error().to_string();
    // Absent files are a valid result and not an error, and they still take one entry per path.
    EXPECT_EQ(*entries, (std::vector<BackupEntry>{std::nullopt, std::nullopt}));
  }
  EXPECT_EQ(trace.all(), 0);
}

// Saves and hashes the same set of awkward files, then checks each saved entry against the file on
// disk. The two ways use different git commands, fast-import and hash-object, and undo depends on
// them giving equal ids for equal bytes.
TEST(BackUp, SavesBytesModesAndLinksAndHashingAgrees) {
  TempRepo r;
  // A carriage return and a missing final line feed would show up as a changed blob if git applied
  // line-end conversion or the code added a line feed.
  r.write("text.txt", "line\r\nno newline");
  r.write("tool.sh", "#!/bin/sh\n");
  ::chmod((r.path() / "tool.sh").c_str(), 0755);
  r.write("private.txt", "secret-ish\n");
  ::chmod((r.path() / "private.txt").c_str(), 0600);
  // The length of 5 is given because the content starts with a NUL.
  r.write("bin.dat", std::string("\0\x01\xff\n\n", 5));
  r.write("empty", "");
  // The first three names need quoting on hash-object's input; the tab, the non-ASCII letter and
  // the backslash go through as they are.
  const std::vector<std::string> odd = {"\"quote", "new\nline", "car\rriage", "tab\tname", "na\xc3\xafve",
                                        "back\\slash"};
  for (const auto& p : odd) r.write(p, "odd name: " + p);
  ASSERT_EQ(::symlink("text.txt", (r.path() / "link").c_str()), 0);
  // The target doesn't exist, which is fine: a link is saved by its text and never opened.
  ASSERT_EQ(::symlink("caf\xe9/\\dir", (r.path() / "raw-link").c_str()), 0);  // not UTF-8, with a backslash

  // "missing" stands second on purpose. The ids that git returns have no gap for it, so a slip in
  // the positions would give later paths the wrong id.
  std::vector<std::string> paths = {"text.txt", "missing", "tool.sh", "private.txt", "bin.dat",
                                    "empty",    "link",    "raw-link"};
  paths.insert(paths.end(), odd.begin(), odd.end());
  auto saved = discard::back_up(repo_of(r), paths, true);
  ASSERT_TRUE(saved) << saved.error().to_string();
  auto hashed = discard::back_up(repo_of(r), paths, false);
  ASSERT_TRUE(hashed) << hashed.error().to_string();
  // Compares ids, kinds and modes in one go, including the empty entry.
  EXPECT_EQ(*saved, *hashed);

  ASSERT_EQ(saved->size(), paths.size());
  EXPECT_FALSE((*saved)[1].has_value());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i == 1) continue;
    const SavedFile& s = *(*saved)[i];
    const fs::path file = r.path() / paths[i];
    if (fs::is_symlink(file)) {
      EXPECT_EQ(s.kind, BackupKind::Symlink) << paths[i];
      // The blob holds the target text itself, not the content of text.txt.
      EXPECT_EQ(blob(r, s.id), fs::read_symlink(file).string()) << paths[i];
    } else {
      EXPECT_EQ(s.kind, BackupKind::File) << paths[i];
      EXPECT_EQ(s.mode, mode_of(file)) << paths[i];
      EXPECT_EQ(blob(r, s.id), testing_support::read_file(file)) << paths[i];
      // For regular files the id must also be the one git computes from the path directly.
      EXPECT_EQ(s.id, hash_of(r, paths[i])) << paths[i];
    }
  }
  EXPECT_TRUE((*saved)[2]->executable());
  EXPECT_FALSE((*saved)[0]->executable());
  EXPECT_EQ((*saved)[3]->mode, 0600u);
}

// Pairs one good path with one bad path per case. The good one comes first, so a version that
// started git before looking at the whole list would show up in the trace.
TEST(BackUp, RefusalsComeBeforeAnyGit) {
  TempRepo r;
  r.write("a.txt", "a\n");
  r.write("dir/b.txt", "b\n");
  TempDir outside;
  // The target folder exists, so "out/x" is refused for passing through the link and not because a
  // folder is missing.
  ASSERT_EQ(::symlink(outside.str().c_str(), (r.path() / "out").c_str()), 0);
  // Opening a pipe for reading would block without a writer, so the test would hang if the type
  // weren't checked before the read.
  ASSERT_EQ(::mkfifo((r.path() / "fifo").c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dir", "dir is a folder, and Vantrel only discards files"},
      {"../a.txt", "../a.txt is outside the work tree"},
      {"", " is outside the work tree"},
      {"out/x", "out/x is beyond a symbolic link"},
      {"fifo", "couldn't read fifo: it isn't a regular file"},
  };
  GitTrace trace;
  for (const auto& [path, error] : cases) {
    // Saving and hashing share the same look at the paths and must therefore give the same
    // message.
    for (bool save : {true, false}) {
      auto entries = discard::back_up(repo_of(r), std::vector<std::string>{"a.txt", path}, save);
      ASSERT_FALSE(entries) << path;
      EXPECT_EQ(entries.error().to_string(), error);
    }
  }
  EXPECT_EQ(trace.all(), 0);
}

TEST(BackUp, FastImportFailureShowsGitsWords) {
  TempRepo r;
  r.write("a.txt", "a\n");
  r.write("blocker", "a file where the object folder should be\n");
  // Points git's object folder at a regular file, so fast-import can't work there. The setting
  // stays in force for the direct run further down, which has to fail in the same way.
  ScopedEnv env("GIT_OBJECT_DIRECTORY", (r.path() / "blocker").string());
  auto entries = discard::back_up(repo_of(r), std::vector<std::string>{"a.txt"}, true);
  ASSERT_FALSE(entries);
  const std::string shown = entries.error().to_string();
  // The message is meant for people, so it carries neither git's "fatal: " prefix nor the name of
  // the command.
  EXPECT_EQ(shown.find("fatal: "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("git fast-import"), std::string::npos) << shown;
  // git's own words for the same failure, without its "fatal: " prefix.
  std::string err;
  int code = 0;
  // The expected words are taken from a real run, which keeps the test independent of git's exact
  // wording.
  r.git({"fast-import", "--quiet"}, true, &code, &err);
  ASSERT_NE(code, 0);
  ASSERT_TRUE(err.starts_with("fatal: ")) << err;
  // Cuts the 7 characters of "fatal: ", which the assertion above has shown to be there.
  std::string words = err.substr(7);
  while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
  ASSERT_FALSE(words.empty());
  EXPECT_NE(shown.find(words), std::string::npos) << shown << " / " << words;
}

// ---- Putting back and deleting ------------------------------------------------------

TEST(DeleteFile, ClimbsThroughEmptiedFoldersButNeverTheTop) {
  TempDir top;
  testing_support::write_file(top.path() / "a/b/c/f.txt", "x");
  testing_support::write_file(top.path() / "a/keep.txt", "x");
  ASSERT_TRUE(discard::delete_file(top.path(), "a/b/c/f.txt"));
  // The climb removes a/b/c and a/b, then stops at "a" because keep.txt is still in it.
  EXPECT_FALSE(fs::exists(top.path() / "a/b"));
  EXPECT_TRUE(fs::exists(top.path() / "a/keep.txt"));

  testing_support::write_file(top.path() / "only.txt", "x");
  // Now "a" becomes empty and goes too. Deleting only.txt afterwards leaves the top with nothing
  // in it, which is the case where climbing one step too far would remove it.
  ASSERT_TRUE(discard::delete_file(top.path(), "a/keep.txt"));
  ASSERT_TRUE(discard::delete_file(top.path(), "only.txt"));
  EXPECT_TRUE(fs::is_directory(top.path()));
  EXPECT_TRUE(fs::is_empty(top.path()));

  EXPECT_TRUE(discard::delete_file(top.path(), "never/was.txt"));  // nothing there: done

  fs::create_directories(top.path() / "folder/inside");
  // Refused even though it is a folder and not a missing path; "folder/inside" is left in place.
  auto folder = discard::delete_file(top.path(), "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().to_string(), "folder is a folder, and Vantrel only discards files");

  // A link goes, never what it points at.
  testing_support::write_file(top.path() / "target/t.txt", "kept");
  // The link points at a folder, so a check that followed links would wrongly refuse it as one.
  ASSERT_EQ(::symlink("target", (top.path() / "dirlink").c_str()), 0);
  ASSERT_TRUE(discard::delete_file(top.path(), "dirlink"));
  EXPECT_FALSE(fs::is_symlink(top.path() / "dirlink"));
  EXPECT_EQ(testing_support::read_file(top.path() / "target/t.txt"), "kept");
}

// Goes through the states one path can take: file over nothing, file over a link, link over a
// file, a folder in the way, and none.
TEST(WriteBack, FilesGetTheirBytesAndModeLinksTheirTarget) {
  TempDir top;
  // The mode 0751 has bits that a common umask would strip, so it shows that the mode is set
  // explicitly. The folders new/dir don't exist yet and have to be made.
  ASSERT_TRUE(discard::write_back(top.path(), "new/dir/tool.sh", SavedFile{"id", BackupKind::File, 0751},
                                  std::string("#!\0x", 4)));
  EXPECT_EQ(testing_support::read_file(top.path() / "new/dir/tool.sh"), std::string("#!\0x", 4));
  EXPECT_EQ(mode_of(top.path() / "new/dir/tool.sh"), 0751u);

  // A link that stood there is replaced, not followed.
  testing_support::write_file(top.path() / "elsewhere.txt", "untouched");
  ASSERT_EQ(::symlink("elsewhere.txt", (top.path() / "was-link").c_str()), 0);
  ASSERT_TRUE(discard::write_back(top.path(), "was-link", SavedFile{"id", BackupKind::File, 0644}, "now a file"));
  EXPECT_FALSE(fs::is_symlink(top.path() / "was-link"));
  EXPECT_EQ(testing_support::read_file(top.path() / "elsewhere.txt"), "untouched");

  // The target is kept as text, with its backslash and the leading "..", although it leads to
  // nothing.
  ASSERT_TRUE(discard::write_back(top.path(), "was-link", SavedFile{"id", BackupKind::Symlink, 0}, "../x\\y"));
  EXPECT_EQ(fs::read_symlink(top.path() / "was-link"), "../x\\y");

  fs::create_directories(top.path() / "occupied/child");
  // A folder is not replaced, so what it contains can't be lost.
  auto folder = discard::write_back(top.path(), "occupied", SavedFile{"id", BackupKind::File, 0644}, "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().to_string(), "there's a folder there now");

  // None means delete, and that includes the folders left empty: new/dir and then new.
  ASSERT_TRUE(discard::write_back(top.path(), "new/dir/tool.sh", std::nullopt, ""));
  EXPECT_FALSE(fs::exists(top.path() / "new"));
}

// ---- Undo ---------------------------------------------------------------------------

TEST(UndoDiscard, SkipsWhatChangedSinceAndPutsTheRestBack) {
  // Five files, one for each outcome: a.txt is untouched after the discard and must come back,
  // while the others are edited, removed, turned into a folder or given another mode.
  TempRepo r;
  for (const char* p : {"a.txt", "b.txt", "c.txt", "d.txt", "e.sh"}) r.write(p, std::string("committed ") + p);
  ::chmod((r.path() / "e.sh").c_str(), 0755);
  r.commit_all("base");
  for (const char* p : {"a.txt", "b.txt", "c.txt", "d.txt", "e.sh"}) r.write(p, std::string("changed ") + p);
  // Afterwards the files hold their committed content, which is the after state that undo compares
  // with.
  auto done = discard::discard_files(repo_of(r), {"a.txt", "b.txt", "c.txt", "d.txt", "e.sh"});
  ASSERT_TRUE(done) << done.error().error.to_string();

  r.write("b.txt", "edited again");                  // changed content
  // The recorded after state is a file, so its absence counts as a later change and the file isn't
  // brought back.
  fs::remove(r.path() / "c.txt");                     // gone
  fs::remove(r.path() / "d.txt");
  // The folder makes the joint hashing run fail. That a.txt is still put back shows the fallback
  // to single paths in states_now.
  fs::create_directories(r.path() / "d.txt/inside");  // a folder now: can't be hashed
  ::chmod((r.path() / "e.sh").c_str(), 0644);         // only the mode changed
  auto undone = discard::undo_discard(repo_of(r), *done);
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_EQ(*undone, (std::vector<std::string>{"b.txt", "c.txt", "d.txt", "e.sh"}));
  EXPECT_EQ(r.read("a.txt"), "changed a.txt");
  EXPECT_EQ(r.read("b.txt"), "edited again");
  EXPECT_FALSE(fs::exists(r.path() / "c.txt"));
  // The content still equals the after state, so the mode alone, 0644 against 0755, is enough to
  // skip it.
  EXPECT_EQ(r.read("e.sh"), "committed e.sh");

  // Again, with nothing changed: a.txt now holds its before state, so it is skipped too.
  auto again = discard::undo_discard(repo_of(r), *done);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt", "e.sh"}));
}

// Covers a blob that is gone by the time of the undo. Nothing refers to a saved blob, so git's
// garbage collection may remove it.
TEST(UndoDiscard, SavedCopyThatLeftTheObjectStore) {
  TempRepo r;
  r.write("keep.txt", "committed\n");
  r.commit_all("base");
  // The file is untracked, so discarding it deletes it and the after state is none. The undo thus
  // passes the state comparison and fails later, when it asks for the blob.
  r.write("new.txt", "never committed, only saved\n");
  auto done = discard::discard_files(repo_of(r), {"new.txt"});
  ASSERT_TRUE(done) << done.error().error.to_string();
  r.git({"gc", "-q", "--prune=now"});

  auto undone = discard::undo_discard(repo_of(r), *done);
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().to_string(), "couldn't put back new.txt: its saved copy is gone");
  // The failure comes before write_back is called, so no empty file is left behind.
  EXPECT_FALSE(fs::exists(r.path() / "new.txt"));
}

// Uses 620 changed files, more than two chunks of 256, so the positions of answers have to be
// right across three cat-file runs.
TEST(UndoDiscard, ManyFilesInChunks) {
  TempRepo r;
  std::vector<std::string> paths;
  for (int i = 0; i < 600; ++i) paths.push_back(fmt::format("f/{:03}.txt", i));
  for (const auto& p : paths) r.write(p, "committed " + p);
  r.commit_all("base");
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A third of the files, 200 of 600, are removed before the discard. They have no before state
    // and ask for no blob, so requests and files run out of step within the chunks.
    if (i % 3 == 0) fs::remove(r.path() / paths[i]);
    else r.write(paths[i], "changed " + paths[i]);
  }
  // Untracked files in a folder of their own, which undo has to fill again after the discard
  // deleted them.
  for (int i = 0; i < 20; ++i) r.write(fmt::format("g/new-{}.txt", i), "new");
  std::vector<std::string> all = paths;
  for (int i = 0; i < 20; ++i) all.push_back(fmt::format("g/new-{}.txt", i));
  auto done = discard::discard_files(repo_of(r), all);
  ASSERT_TRUE(done) << done.error().error.to_string();
  // An empty status proves that the discard really changed everything back, untracked files
  // included; otherwise the undo below would prove little.
  EXPECT_EQ(r.git({"status", "--porcelain"}), "");

  auto undone = discard::undo_discard(repo_of(r), *done);
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_TRUE(undone->empty());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Undoing the discard of a deletion deletes the file again. The other files must hold their
    // own text, which includes their path, so a swapped blob would be noticed.
    if (i % 3 == 0) EXPECT_FALSE(fs::exists(r.path() / paths[i])) << paths[i];
    else EXPECT_EQ(r.read(paths[i]), "changed " + paths[i]);
  }
  EXPECT_EQ(r.read("g/new-19.txt"), "new");
}

}  // namespace
