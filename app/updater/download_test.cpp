// The archive's download and unpacking, against a release served on 127.0.0.1.
#include "updater/download.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "testing/temp_repo.h"
#include "updater/http.h"
#include "updater/testing/release_server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using updater_testing::Entry;

// As the first member of the fixture below it is made before the server and destroyed last, so
// plain http is allowed for the whole test.
struct LoopbackHttp {
  LoopbackHttp() { updater::testing::allow_loopback_http(true); }
  ~LoopbackHttp() { updater::testing::allow_loopback_http(false); }
};

// Lists all that lies below dir, with "@" after a link and "/" after a folder. The link test comes
// first because is_directory follows links. The result is sorted since directory order isn't
// fixed, and a folder that can't be read gives an empty list.
std::vector<std::string> names_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().lexically_relative(dir).string() + (it->is_symlink() ? "@" : it->is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// Only a view: the string must outlive it. A temporary passed straight into a call lasts until
// that call ends.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Unpacking writes folders and regular files below the staging folder only:
// an archive with one entry that could not be installed (a link of either
// kind, a special file, an absolute path, a path that climbs out) is refused
// whole, with a message that names the entry, and nothing is written.
TEST(UpdaterUnpack, AnArchiveWithAnEntryThatCantBeInstalledIsRefused) {
  TempDir dir;
  fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  // The file that the link cases point at; its text shows whether a write went through a link.
  write_file(outside / "victim", "safe");
  std::string abs = (dir.path() / "absolute.txt").string();
  // The folder entry "pkg/../.." is expected back as "pkg/../../" because tar stores folder names
  // with a closing slash. "pkg/hard2" points inside the archive and is refused all the same, so
  // links are judged by kind and not by target.
  struct Case {
    Entry bad;
    std::string message;
  } cases[] = {
      {{Entry::Symlink, "pkg/out", outside.string()}, "the archive holds a link, \"pkg/out\", which can't be installed"},
      {{Entry::Hardlink, "pkg/hard", (outside / "victim").string()},
       "the archive holds a link, \"pkg/hard\", which can't be installed"},
      {{Entry::Hardlink, "pkg/hard2", "pkg/vantrel-app"},
       "the archive holds a link, \"pkg/hard2\", which can't be installed"},
      {{Entry::File, "../escape.txt", "escaped"}, "the archive holds a path that leaves its folder, \"../escape.txt\""},
      {{Entry::File, "pkg/../../escape2.txt", "escaped"},
       "the archive holds a path that leaves its folder, \"pkg/../../escape2.txt\""},
      {{Entry::Folder, "pkg/../..", "", 0755}, "the archive holds a path that leaves its folder, \"pkg/../../\""},
      {{Entry::File, abs, "absolute"}, "the archive holds a path that leaves its folder, \"" + abs + "\""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad.path);
    // A new folder for each case, so that the empty listing below can't be upset by an earlier
    // one.
    fs::path staging = dir.path() / ("staging" + std::to_string(n++));
    fs::create_directories(staging);
    // The bad entry last, after a link's would-be write through it and the
    // good files: nothing of them is written either.
    std::string archive = updater_testing::make_archive({
        {Entry::Folder, "pkg", "", 0755},
        {Entry::File, "pkg/vantrel-app", "new program", 0755},
        {Entry::File, "pkg/out/victim", "overwritten"},
        c.bad,
    });
    auto r = updater::unpack(bytes(archive), staging);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.message);
    EXPECT_EQ(names_below(staging), std::vector<std::string>{});
    EXPECT_EQ(read_file(outside / "victim"), "safe");
    // Both climbing paths end beside the staging folder: "staging3/../escape.txt" and
    // "staging4/pkg/../../escape2.txt" lie directly in dir.
    EXPECT_FALSE(fs::exists(dir.path() / "escape.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "escape2.txt")));
    EXPECT_FALSE(fs::exists(abs));
  }

  // A special file (here a named pipe) after a good file.
  {
    fs::path staging = dir.path() / "staging-fifo";
    fs::create_directories(staging);
    // The archive is written with libarchive directly to get an AE_IFIFO entry. libarchive keeps
    // the number of bytes in `used`, which is complete only after the close, so the span is built
    // after that.
    std::vector<char> buf(1 << 16);
    std::size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    for (auto [path, type] : {std::pair{"pkg/a", AE_IFREG}, std::pair{"pkg/pipe", AE_IFIFO}}) {
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, path);
      archive_entry_set_filetype(e, type);
      archive_entry_set_perm(e, 0644);
      // The size goes into the header before the data, so it must match the one byte written for
      // the regular file; the pipe has none.
      archive_entry_set_size(e, type == AE_IFREG ? 1 : 0);
      archive_write_header(a, e);
      if (type == AE_IFREG) archive_write_data(a, "x", 1);
      archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    auto r = updater::unpack(std::span(reinterpret_cast<const unsigned char*>(buf.data()), used), staging);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "the archive holds a special file, \"pkg/pipe\", which can't be installed");
    // "pkg/a" comes first and could be installed, so the empty folder shows that the headers are
    // all judged before the first write.
    EXPECT_EQ(names_below(staging), std::vector<std::string>{});
  }

  // The same archive without the bad entry unpacks whole.
  fs::path staging = dir.path() / "staging";
  fs::create_directories(staging);
  // "./pkg/./lib/part.so" shows that "." parts are accepted. No entry names "pkg/lib", so that
  // folder has to be made on the way to the file.
  std::string good = updater_testing::make_archive({{Entry::Folder, "pkg", "", 0755},
                                                    {Entry::File, "pkg/vantrel-app", "new program", 0755},
                                                    {Entry::File, "./pkg/./lib/part.so", "part"},
                                                    {Entry::File, "readme.txt", "top-level file"}});
  auto r = updater::unpack(bytes(good), staging);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(names_below(staging),
            (std::vector<std::string>{"pkg/", "pkg/lib/", "pkg/lib/part.so", "pkg/vantrel-app", "readme.txt"}));
  EXPECT_EQ(read_file(staging / "pkg" / "vantrel-app"), "new program");
  // Only the owner's bit is tested, as the umask may take away those of group and others.
  EXPECT_TRUE((fs::status(staging / "pkg" / "vantrel-app").permissions() & fs::perms::owner_exec) != fs::perms::none);
}

TEST(UpdaterUnpack, NotAnArchive) {
  TempDir dir;
  auto r = updater::unpack(bytes("plain text, not gzip"), dir.path());
  ASSERT_FALSE(r);
  // The text is libarchive's own, so the test asks only that there is one.
  EXPECT_FALSE(r.error().to_string().empty());
}

TEST(UpdaterUnpack, OneFolderAtTheTop) {
  TempDir dir;
  // A file beside the single folder is ignored, while two folders, files alone and an empty
  // archive all fail.
  struct Case {
    std::vector<Entry> entries;
    bool ok;
  } cases[] = {
      {{{Entry::File, "pkg/a", "x"}, {Entry::File, "b", "x"}}, true},
      {{{Entry::File, "pkg/a", "x"}, {Entry::File, "other/b", "x"}}, false},
      {{{Entry::File, "a", "x"}}, false},
      {{}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    fs::path into = dir.path() / std::to_string(n++);
    fs::create_directories(into);
    // Unpacking has to succeed in all four cases, so a failure comes from find_unpacked_root
    // alone.
    ASSERT_TRUE(updater::unpack(bytes(updater_testing::make_archive(c.entries)), into));
    auto root = updater::find_unpacked_root(into);
    // n was raised when the folder was named, so the first case is reported as 1.
    EXPECT_EQ(root.has_value(), c.ok) << n;
    if (c.ok) EXPECT_EQ(*root, into / "pkg");
    else EXPECT_EQ(root.error().to_string(), "the update should hold one folder");
  }
}

// The order of the members matters: key and folder are built from dir, so dir is declared before
// them. The update folder isn't created here; a test that writes nothing into it also shows that
// download() makes it.
class UpdaterDownload : public ::testing::Test {
 protected:
  LoopbackHttp loopback;
  TempDir dir;
  updater_testing::ReleaseServer server;
  updater_testing::KeyPair key = updater_testing::make_key(dir.path());
  fs::path folder = dir.path() / "cache" / "update";

  // Serves the archive and signs the same bytes, so the request is good as returned. A test for a
  // bad signature replaces that field afterwards.
  updater::DownloadRequest request(const std::string& archive) {
    server.serve("/files/app.tar.gz", archive);
    return {server.origin() + "/files/app.tar.gz", updater_testing::sign(key, archive), folder, "1.2.0", key.public_key};
  }
};

TEST_F(UpdaterDownload, UnpacksAVerifiedArchiveAndClearsOlderOnes) {
  std::string archive = updater_testing::make_archive({{Entry::File, "vantrel-1.2.0/vantrel-app", "new"}});
  // The leftovers are an older version, a half-finished unpacking of the same version and a plain
  // file. Only the file may remain.
  write_file(folder / "1.1.0" / "old" / "f", "x");
  write_file(folder / "1.2.0.partial" / "half", "x");
  write_file(folder / "note.txt", "kept");
  auto root = updater::download(request(archive));
  ASSERT_TRUE(root) << root.error().to_string();
  // The path has two levels: "1.2.0" from the request's name and "vantrel-1.2.0" from the
  // archive's top folder.
  EXPECT_EQ(*root, folder / "1.2.0" / "vantrel-1.2.0");
  EXPECT_EQ(names_below(folder), (std::vector<std::string>{"1.2.0/", "1.2.0/vantrel-1.2.0/",
                                                           "1.2.0/vantrel-1.2.0/vantrel-app", "note.txt"}));
}

// An unpacked copy left from an earlier run is not trusted: anything could
// have changed it since. The archive is fetched and verified again and the
// copy is unpacked afresh.
TEST_F(UpdaterDownload, AnEarlierUnpackedCopyIsNotReusedUnchecked) {
  std::string archive = updater_testing::make_archive({{Entry::File, "pkg/vantrel-app", "signed program"}});
  // The old copy has the name that this request unpacks to, where a check for an existing folder
  // would find it.
  write_file(folder / "1.2.0" / "pkg" / "vantrel-app", "tampered program");
  write_file(folder / "1.2.0" / "pkg" / "extra", "planted");
  auto root = updater::download(request(archive));
  ASSERT_TRUE(root) << root.error().to_string();
  EXPECT_EQ(read_file(*root / "vantrel-app"), "signed program");
  // The archive has no "extra", so its absence shows that the old folder was removed and not just
  // written over.
  EXPECT_FALSE(fs::exists(*root / "extra"));
  // One request is the archive's own; the signature came with the request structure.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(UpdaterDownload, ABadSignatureLeavesTheUpdateFolderAsItWas) {
  std::string archive = updater_testing::make_archive({{Entry::File, "pkg/vantrel-app", "program"}});
  auto req = request(archive);
  // Made with the right key but over one byte more, so the check fails on the content and not on
  // the key.
  req.signature = updater_testing::sign(key, archive + "x");
  write_file(folder / "1.1.0" / "pkg" / "f", "x");
  auto r = updater::download(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "signature check failed: The signature verification failed");
  // "1.1.0" is still there and no "1.2.0.partial" was made, so the signature is checked before
  // older folders are cleared.
  EXPECT_EQ(names_below(folder), (std::vector<std::string>{"1.1.0/", "1.1.0/pkg/", "1.1.0/pkg/f"}));
}

TEST_F(UpdaterDownload, TwoFoldersAtTheTopFail) {
  std::string archive = updater_testing::make_archive({{Entry::File, "a/x", "1"}, {Entry::File, "b/y", "2"}});
  auto r = updater::download(request(archive));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "the update should hold one folder");
  // The folders are counted after the rename, so the files already stand under the final name when
  // the error is returned.
  EXPECT_TRUE(fs::exists(folder / "1.2.0" / "a" / "x"));
}

}  // namespace
