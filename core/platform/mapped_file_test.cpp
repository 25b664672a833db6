#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/temp_repo.h"

namespace {

using platform::MappedFile;
using testing_support::TempDir;
using testing_support::write_file;

struct OpenFile {
  int fd;
  explicit OpenFile(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

TEST(MappedFile, HoldsTheFilesBytes) {
  TempDir dir;
  const std::string bytes = pattern(3 * 4096 + 17);
  write_file(dir.path() / "f", bytes);
  OpenFile f(dir.path() / "f");
  auto map = MappedFile::map(f.fd, bytes.size());
  ASSERT_TRUE(map);
  EXPECT_EQ(map->bytes(), bytes);
  EXPECT_FALSE(map->damaged());
  // A part of the file is mapped as asked; nothing is mapped for no bytes.
  auto part = MappedFile::map(f.fd, 100);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->bytes(), bytes.substr(0, 100));
  EXPECT_FALSE(MappedFile::map(f.fd, 0));
  EXPECT_FALSE(MappedFile::map(-1, 10));
}

TEST(MappedFile, AFileCutShortWhileMappedReadsAsZerosAndSaysSo) {
  TempDir dir;
  const std::size_t size = 64 * 4096;
  const std::string bytes = pattern(size);
  write_file(dir.path() / "f", bytes);
  OpenFile f(dir.path() / "f");
  auto map = MappedFile::map(f.fd, size);
  ASSERT_TRUE(map);
  // Another mapping, left whole, stays readable beside it.
  write_file(dir.path() / "g", bytes);
  OpenFile g(dir.path() / "g");
  auto other = MappedFile::map(g.fd, size);
  ASSERT_TRUE(other);

  ASSERT_EQ(::truncate((dir.path() / "f").c_str(), 5 * 4096 + 10), 0);
  // Read on several threads at once, as the review's readers do.
  std::vector<std::size_t> nonzero(4, 0);
  std::vector<std::thread> readers;
  for (std::size_t t = 0; t < nonzero.size(); ++t) {
    readers.emplace_back([&, t] {
      const std::string_view b = map->bytes();
      for (std::size_t i = t; i < b.size(); i += nonzero.size())
        if (b[i] != '\0') ++nonzero[t];
    });
  }
  for (auto& r : readers) r.join();
  std::size_t kept = 0;
  for (std::size_t n : nonzero) kept += n;
  // What the file still has reads as it was (its last page's tail as zeros).
  EXPECT_EQ(kept, 5 * 4096 + 10);
  EXPECT_EQ(map->bytes().substr(0, 5 * 4096 + 10), std::string_view(bytes).substr(0, 5 * 4096 + 10));
  EXPECT_TRUE(map->damaged());
  EXPECT_EQ(other->bytes(), bytes);
  EXPECT_FALSE(other->damaged());

  // A new mapping of the same range starts undamaged.
  map.reset();
  write_file(dir.path() / "f", bytes);
  OpenFile again(dir.path() / "f");
  auto fresh = MappedFile::map(again.fd, size);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->bytes(), bytes);
  EXPECT_FALSE(fresh->damaged());
}

// A bus error anywhere else still ends the process, as it would without
// these mappings: the handler that was there before takes it (the address
// sanitizer's own, which reports it and exits, in a build with it).
TEST(MappedFileDeathTest, OtherBusErrorsStillEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
  const auto ended = testing::ExitedWithCode(1);
  const char* said = "AddressSanitizer: BUS";
#else
  const auto ended = testing::KilledBySignal(SIGBUS);
  const char* said = "";
#endif
  TempDir dir;
  write_file(dir.path() / "f", pattern(8 * 4096));
  write_file(dir.path() / "g", pattern(8 * 4096));
  auto fault_elsewhere = [&] {
    OpenFile f(dir.path() / "f");
    auto ours = MappedFile::map(f.fd, 8 * 4096);  // the handler is in place
    OpenFile g(dir.path() / "g");
    void* raw = ::mmap(nullptr, 8 * 4096, PROT_READ, MAP_PRIVATE, g.fd, 0);
    if (raw == MAP_FAILED || !ours) ::_exit(3);
    if (::truncate((dir.path() / "g").c_str(), 0) != 0) ::_exit(4);
    volatile const char* p = static_cast<const char*>(raw);
    (void)p[5 * 4096];
    ::_exit(0);
  };
  EXPECT_EXIT(fault_elsewhere(), ended, said);
  // So does one sent by another process.
  auto sent = [&] {
    OpenFile f(dir.path() / "f");
    auto ours = MappedFile::map(f.fd, 8 * 4096);
    if (!ours) ::_exit(3);
    ::kill(::getpid(), SIGBUS);
    ::_exit(0);
  };
  EXPECT_EXIT(sent(), ended, said);
}

}  // namespace
