#pragma once
// Loading the diff between the two sides of a review target: one git diff
// run (and one retry without text conversion), its files handed to a
// consumer while git writes, then the untracked files of the work tree.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "diff/parser.h"
#include "diff/records.h"

namespace git {
class Repo;
}

namespace diff {

struct LoadParams {
  const git::Repo& repo;
  SideSource old_side;
  SideSource new_side;
  std::uint32_t context = 3;
  bool ignore_whitespace = false;
  bool include_untracked = false;
  std::vector<std::string> paths;  // repository-relative; empty means the whole tree
  StopSignal* stop = nullptr;       // set: another thread may end the load (it then fails)
  // A long diff may be read by several git processes at once, each given a
  // part of its files; the files, their order and positions stay the same.
  bool split = false;
};

// The arguments of git's diff for the parameters (first run, with text conversion).
std::vector<std::string> load_args(const LoadParams& params);

// The pathspecs of the paths: ":(literal)" followed by each path.
std::vector<std::string> literal_pathspecs(const std::vector<std::string>& paths);

// Runs the diff and hands every file to the consumer, on the calling thread,
// once each, with its position (git's order, untracked files after).
Result<void> load(const LoadParams& params, const Consumer& consumer);

namespace detail {
// For tests of a load in parts: while `wait_for_plan` is set, the first run
// hands on no file before the parts are planned (or known not to be), and
// `after_plan`, when given, runs once a cut is chosen, before any part starts.
void set_split_testing(bool wait_for_plan, std::function<void()> after_plan);
}  // namespace detail

}  // namespace diff
