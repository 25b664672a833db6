#pragma once
// Test fixtures: temporary folders and real git repositories made in them.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// A private temporary folder, removed with everything in it when dropped.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vantrel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Runs git (the plain "git" from PATH, under LC_ALL=C, with a fixed identity and
// dates) in `cwd`; fails the test (gtest ADD_FAILURE) when git exits non-zero
// unless `allow_fail`. Returns standard output.
std::string git_in(const std::filesystem::path& cwd, const std::vector<std::string>& args, bool allow_fail = false,
                   int* exit_code = nullptr, std::string* err = nullptr);

// A repository in a temporary folder with user.name/user.email set and
// main as the initial branch.
class TempRepo {
 public:
  explicit TempRepo(bool bare = false);
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string str() const { return dir_.str(); }

  // git in the repository; see git_in. Unless `allow_fail`, a run that failed
  // only because another process held the index lock for an instant is run
  // again, for two seconds at most.
  std::string git(const std::vector<std::string>& args, bool allow_fail = false, int* exit_code = nullptr,
                  std::string* err = nullptr) const;
  // Writes a file (creating folders) with exactly these bytes.
  void write(const std::string& rel, std::string_view bytes) const;
  std::string read(const std::string& rel) const;
  // git add -A and commit; returns the new commit id.
  std::string commit_all(const std::string& message) const;
  // The id `rev` resolves to.
  std::string rev(const std::string& rev) const;

 private:
  TempDir dir_;
};

// Writes bytes to a file, creating parent folders.
void write_file(const std::filesystem::path& p, std::string_view bytes);
std::string read_file(const std::filesystem::path& p);

}  // namespace testing_support
