/*
 * Turns a signed archive on a server into an unpacked version folder. The bytes stay in memory
 * from the transfer through the signature check to the unpacking, so what is written is what was
 * verified. Unpacking reads them twice, first to judge the entries and then to write them. The
 * files go to a ".partial" folder that takes its final name only when all of them are written.
 */
#include "updater/download.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <memory>
#include <optional>

#include "updater/files.h"
#include "updater/http.h"
#include "updater/minisign.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

Error fs_error(const std::error_code& ec, const fs::path& path) {
  return Error(fmt::format("{}: {}", path.string(), ec.message()));
}

// Why the entry cannot be installed, or none when it can: only folders and
// regular files whose paths stay below the folder.
std::optional<std::string> refusal(archive_entry* entry) {
  // The name can be null; it is then shown as empty and judged as an empty path.
  const char* name = archive_entry_pathname(entry);
  std::string shown = name ? name : "";
  mode_t type = archive_entry_filetype(entry);
  // A hard link has no file type of its own and may look like a regular file, so its link target
  // is asked for as well as the type.
  if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK)
    return fmt::format("the archive holds a link, \"{}\", which can't be installed", shown);
  if (type != AE_IFREG && type != AE_IFDIR)
    return fmt::format("the archive holds a special file, \"{}\", which can't be installed", shown);
  if (!stays_inside(name ? fs::path(name) : fs::path()))
    return fmt::format("the archive holds a path that leaves its folder, \"{}\"", shown);
  return std::nullopt;
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

Error reader_error(archive* a) { return Error(archive_error_string(a) ? archive_error_string(a) : "unknown error"); }

// The reader doesn't copy the bytes, so they must outlive it. Only gzip and tar are turned on, and
// other input ends in an error.
Result<Reader> open_reader(std::span<const unsigned char> bytes) {
  Reader in(archive_read_new(), archive_read_free);
  if (!in) return fail("out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_memory2(in.get(), bytes.data(), bytes.size(), 32 * 1024) != ARCHIVE_OK)
    return fail(reader_error(in.get()));
  return in;
}

// Reads every entry's header before anything is written: an archive with
// one entry that cannot be installed is refused whole.
Result<void> check_entries(std::span<const unsigned char> bytes) {
  Reader in = VT_TRY(open_reader(bytes));
  while (true) {
    archive_entry* entry = nullptr;
    // Going to the next header passes over the entry's data, so an archive cut off in the middle
    // also fails here, while nothing is written yet.
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) return {};
    // ARCHIVE_WARN still gives a usable entry; anything worse ends the check.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(reader_error(in.get()));
    if (auto why = refusal(entry)) return fail(std::move(*why));
  }
}

}  // namespace

Result<void> unpack(std::span<const unsigned char> bytes, const fs::path& into) {
  std::error_code ec;
  // libarchive refuses to write through a link on the way; the folder's own
  // path is made free of links first.
  fs::path root = fs::canonical(into, ec);
  if (ec) return fail(fs_error(ec, into));
  VT_TRY(check_entries(bytes));
  // A reader only moves forward, so the second pass needs a new one from the start of the bytes.
  Reader in = VT_TRY(open_reader(bytes));
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  if (!out) return fail("out of memory");
  // Without ARCHIVE_EXTRACT_PERM, modes follow the process's umask. The flag that forbids absolute
  // paths can't be added, since the names set below are absolute.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_TIME);
  while (true) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(reader_error(in.get()));
    // The same bytes as checked, read again: no entry is refused here.
    if (auto why = refusal(entry)) return fail(std::move(*why));
    fs::path rel(archive_entry_pathname(entry));
    mode_t type = archive_entry_filetype(entry);
    // With root "/c/update", the entry "pkg/a" becomes "/c/update/pkg/a". An absolute entry path
    // would replace root in this join, which is why refusal() comes first.
    archive_entry_set_pathname(entry, (root / rel).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return fail(reader_error(out.get()));
    if (type == AE_IFREG) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      // Each block brings its own offset, so gaps in a sparse file stay gaps. ARCHIVE_EOF is the
      // normal end; any other result is an error.
      while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) return fail(reader_error(out.get()));
      }
      if (r != ARCHIVE_EOF) return fail(reader_error(in.get()));
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return fail(reader_error(out.get()));
  }
  // libarchive puts off some folder times and modes until the close, so this can fail even when
  // each entry was written.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(reader_error(out.get()));
  return {};
}

Result<fs::path> find_unpacked_root(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return fail(fs_error(ec, folder));
  std::optional<fs::path> found;
  for (; it != end; it.increment(ec)) {
    std::error_code st_ec;
    if (!fs::is_directory(it->status(st_ec)) || st_ec) continue;
    if (found) return fail("the update should hold one folder");
    found = it->path();
  }
  // A failed increment also ends the loop, so this comes before the test for no folder, which
  // would otherwise hide the read error.
  if (ec) return fail(fs_error(ec, folder));
  if (!found) return fail("the update should hold one folder");
  return *found;
}

Result<fs::path> download(const DownloadRequest& request, std::stop_token stop) {
  fs::path target = request.folder / request.name;
  HttpAgent agent;
  std::string body = VT_TRY(agent.get(request.url, ARCHIVE_LIMIT, stop));
  // Nothing on disk has changed up to here, so a failed transfer or signature leaves the update
  // folder as it was.
  VT_TRY(verify_signature(request.public_key, body, request.signature));

  // Older downloads go: every folder below the update folder (plain files
  // stay, and failures are ignored).
  std::error_code ec;
  // A missing folder sets ec and skips the loop. An old copy under the target's name and an old
  // ".partial" go too. A link to a folder is left alone because symlink_status doesn't follow it.
  for (fs::directory_iterator it(request.folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    if (fs::is_directory(it->symlink_status(st_ec)) && !st_ec) fs::remove_all(it->path(), st_ec);
  }

  fs::path staging = request.folder / fmt::format("{}.partial", request.name);
  fs::create_directories(staging, ec);
  if (ec || !fs::is_directory(staging)) {
    // If something else already has this name and no error was reported, ec is empty, so a fitting
    // code is set for the message.
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return fail(fs_error(ec, staging).context(fmt::format("couldn't create {}", staging.string())));
  }
  auto bytes = std::span(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  if (auto r = unpack(bytes, staging); !r) return fail(r.error().context("couldn't unpack the update"));
  // Version "1.2.0" is unpacked in "1.2.0.partial" and renamed here. If the earlier removal left
  // files under the target, the rename fails and is reported.
  fs::rename(staging, target, ec);
  if (ec) return fail(fs_error(ec, target));
  // This runs after the rename, so an archive with two top folders returns an error but stays on
  // disk until a later download clears it.
  return find_unpacked_root(target);
}

}  // namespace updater
