// A short demo: makes a repository in a temporary folder (or takes the one
// given) and prints what the library reads of it.
#include <cstdio>
#include <string>

#include <fmt/core.h>

#include "platform/process.h"

int main(int argc, char** argv) {
  std::string repo;
  if (argc > 1) {
    repo = argv[1];
  } else {
    repo = platform::temp_dir() + "/vantrel-demo";
    platform::Command init("/bin/sh");
    init.args = {"-c",
                 "rm -rf \"$1\" && mkdir -p \"$1\" && cd \"$1\" && git init -q -b main && "
                 "git -c user.name=Demo -c user.email=demo@example.com commit -q --allow-empty -m 'first commit' && "
                 "printf 'hello\\n' > hello.txt",
                 "sh", repo};
    auto r = platform::output(init);
    if (!r || !r->status.success()) {
      std::fprintf(stderr, "vantrel: can't make the demo repository\n");
      return 1;
    }
  }
  platform::Command st("git");
  st.args = {"-C", repo, "status", "--short", "--branch"};
  auto r = platform::output(st);
  if (!r) {
    fmt::print(stderr, "vantrel: {}\n", r.error().to_string());
    return 1;
  }
  fmt::print("repository: {}\n{}", repo, r->out);
  return r->status.success() ? 0 : 1;
}
