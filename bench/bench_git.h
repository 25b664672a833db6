#pragma once
// Setting up the repositories the benchmarks run against.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace bench_support {

// Runs git in `cwd` under the C locale, with a fixed identity and without the
// system's or the user's configuration. Aborts the run, naming the folder,
// when git fails; returns its standard output.
inline std::string git_or_die(const std::filesystem::path& cwd, std::vector<std::string> args) {
  platform::Command cmd("git");
  cmd.args = std::move(args);
  cmd.cwd = cwd.string();
  cmd.in = platform::Stdio::Null;
  cmd.set_env("LC_ALL", "C");
  cmd.set_env("GIT_CONFIG_NOSYSTEM", "1");
  cmd.set_env("GIT_CONFIG_GLOBAL", "/dev/null");
  cmd.set_env("GIT_AUTHOR_NAME", "Bench");
  cmd.set_env("GIT_AUTHOR_EMAIL", "bench@example.com");
  cmd.set_env("GIT_COMMITTER_NAME", "Bench");
  cmd.set_env("GIT_COMMITTER_EMAIL", "bench@example.com");
  auto out = platform::output(cmd);
  if (!out || !out->status.success()) {
    std::fprintf(stderr, "git %s failed in %s\n", cmd.args.empty() ? "" : cmd.args[0].c_str(), cwd.c_str());
    std::abort();
  }
  return out->out;
}

// Runs a shell script in `cwd` under the C locale; aborts the run when it fails.
inline void sh_or_die(const std::filesystem::path& cwd, const std::string& script) {
  platform::Command cmd("/bin/sh");
  cmd.args = {"-c", script};
  cmd.cwd = cwd.string();
  cmd.set_env("LC_ALL", "C");
  auto out = platform::output(cmd);
  if (!out || !out->status.success()) {
    std::fprintf(stderr, "a setup script failed in %s\n", cwd.c_str());
    std::abort();
  }
}

// A new private folder in the temporary folder, links resolved; aborts when
// none can be made. The caller removes it.
inline std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string tmpl = platform::temp_dir() + "/" + prefix + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "can't make a temporary folder in %s\n", platform::temp_dir().c_str());
    std::abort();
  }
  return std::filesystem::canonical(tmpl);
}

// A private folder made by make_temp_dir, removed with everything in it when
// dropped (for a static one: when the run ends). With `setup`, that is run on
// the new folder first.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix, const std::function<void(const std::filesystem::path&)>& setup = {})
      : path_(make_temp_dir(prefix)) {
    if (setup) setup(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace bench_support
