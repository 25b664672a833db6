#pragma once
// A repository whose tab header holds every control at once: a long branch
// name without an upstream (Publish) compared with origin/master, a comment
// not sent yet and an agent waiting on the branch (Send to agent with its
// status). The marker of the waiting agent lasts as long as the returned value.

#include <unistd.h>

#include <string>

#include "feedback/waiting_marker.h"
#include "git/repo.h"
#include "review/store.h"
#include "testing/cli.h"
#include "testing/temp_repo.h"

namespace app_testing {

inline constexpr const char* CROWDED_BRANCH = "feature/header-controls-share-one-row";

// Returns the marker; `commit` gets the branch's one commit.
inline Result<feedback::WaitingMarker> crowded_header_repo(const testing_support::TempRepo& repo,
                                                          const std::filesystem::path& nowhere, std::string* commit) {
  repo.write("a.txt", "one\ntwo\n");
  repo.commit_all("base");
  repo.git({"branch", "-M", "master"});
  repo.git({"remote", "add", "origin", nowhere.string()});
  repo.git({"update-ref", "refs/remotes/origin/master", "HEAD"});
  repo.git({"branch", "other"});
  repo.git({"checkout", "-q", "-b", CROWDED_BRANCH});
  repo.git({"branch", "-D", "master"});
  repo.write("b.txt", "b\n");
  std::string made = repo.commit_all("Add b");
  if (commit) *commit = made;
  repo.write("a.txt", "one\ntwo changed\n");
  run_vantrel(repo.path(), {"comment", "add", "-t", "worktree", "--file", "a.txt", "--line", "2", "--body",
                            "Why change two?"});
  review::Waiting w;
  w.author = "claude";
  w.branch = CROWDED_BRANCH;
  w.pid = static_cast<std::uint32_t>(getpid());
  w.since = review::now_unix_seconds();
  return feedback::write_waiting(git::Repo::open(repo.path()).value(), w);
}

}  // namespace app_testing
