#include "testing/temp_repo.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "git/runner.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir(std::string_view prefix) {
  std::string tmpl = platform::temp_dir() + "/" + std::string(prefix) + "-XXXXXX";
  char* made = ::mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  // Canonical, so comparisons with paths git reports hold.
  path_ = fs::canonical(made);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only folders (git's objects) removable.
  fs::remove_all(path_, ec);
}

namespace {

void report_git_failure(const fs::path& cwd, const std::vector<std::string>& args, const std::string& err) {
  std::string joined;
  for (const auto& a : args) joined += " " + a;
  ADD_FAILURE() << "git" << joined << " failed in " << cwd << ": " << err;
}

}  // namespace

std::string git_in(const fs::path& cwd, const std::vector<std::string>& args, bool allow_fail, int* exit_code,
                   std::string* err) {
  platform::Command cmd("git");
  cmd.args = args;
  cmd.cwd = cwd.string();
  cmd.in = platform::Stdio::Null;
  cmd.set_env("LC_ALL", "C");
  cmd.unset_env("LANGUAGE");
  cmd.set_env("GIT_AUTHOR_NAME", "Test Author");
  cmd.set_env("GIT_AUTHOR_EMAIL", "author@example.com");
  cmd.set_env("GIT_COMMITTER_NAME", "Test Committer");
  cmd.set_env("GIT_COMMITTER_EMAIL", "committer@example.com");
  cmd.set_env("GIT_CONFIG_NOSYSTEM", "1");
  cmd.set_env("GIT_CONFIG_GLOBAL", "/dev/null");
  auto out = platform::output(cmd);
  if (!out) {
    ADD_FAILURE() << "can't run git: " << out.error().to_string();
    return {};
  }
  if (exit_code) *exit_code = out->status.code;
  if (err) *err = out->err;
  if (!allow_fail && !out->status.success()) report_git_failure(cwd, args, out->err);
  return out->out;
}

TempRepo::TempRepo(bool bare) : dir_("vantrel-repo") {
  std::vector<std::string> init = {"init", "-q", "-b", "main"};
  if (bare) init.push_back("--bare");
  git_in(dir_.path(), init);
  git_in(dir_.path(), {"config", "user.name", "Test User"});
  git_in(dir_.path(), {"config", "user.email", "test@example.com"});
  git_in(dir_.path(), {"config", "commit.gpgsign", "false"});
}

std::string TempRepo::git(const std::vector<std::string>& args, bool allow_fail, int* exit_code,
                          std::string* err) const {
  if (allow_fail) return git_in(dir_.path(), args, true, exit_code, err);
  // A program under test (the app beside the test, as beside a person)
  // holds the index lock for an instant while it writes what the test asked
  // of it (a stage, a commit, a switch); git then fails at once, as it does
  // beside any other git. The test's git is run again then, as a person
  // would run it, for two seconds at most: a lock that stays is still a
  // failure.
  int code = 0;
  std::string said;
  std::string out;
  for (int attempt = 0; attempt < 40; ++attempt) {
    out = git_in(dir_.path(), args, true, &code, &said);
    if (code == 0 || said.find("index.lock': File exists") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (exit_code) *exit_code = code;
  if (err) *err = said;
  if (code != 0) report_git_failure(dir_.path(), args, said);
  return out;
}

void write_file(const fs::path& p, std::string_view bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void TempRepo::write(const std::string& rel, std::string_view bytes) const { write_file(path() / rel, bytes); }

std::string TempRepo::read(const std::string& rel) const { return read_file(path() / rel); }

std::string TempRepo::commit_all(const std::string& message) const {
  git({"add", "-A"});
  git({"commit", "-q", "--allow-empty", "-m", message});
  return rev("HEAD");
}

std::string TempRepo::rev(const std::string& r) const {
  auto out = git({"rev-parse", "--verify", "--end-of-options", r});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace testing_support
