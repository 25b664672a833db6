// The state file reader: any bytes give a record (never an exception or a
// crash), the record written back is one JSON object, and reading that text
// again gives the same record.

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app_targets.h"
#include "state/settings.h"
#include "support.h"

namespace fuzz {

namespace {

// The record as the writer stores it: the one-branch keys sorted, once each.
state::AppState as_written(state::AppState st) {
  std::sort(st.one_branch.begin(), st.one_branch.end());
  st.one_branch.erase(std::unique(st.one_branch.begin(), st.one_branch.end()), st.one_branch.end());
  return st;
}

}  // namespace

int state_file(const std::uint8_t* data, std::size_t size) {
  const state::AppState read = state::parse(text(data, size));
  std::vector<std::filesystem::path> left_out;
  const std::string written = state::serialize(read, &left_out);
  check(left_out.empty(), "a record read from a file holds only paths that can be written");
  const auto json = nlohmann::json::parse(written, nullptr, /*allow_exceptions=*/false);
  check(!json.is_discarded() && json.is_object(), "the written state is one JSON object");
  check(state::parse(written) == as_written(read), "the written state reads back as the same record");
  state::serialize(state::AppState{}, nullptr);
  return 0;
}

}  // namespace fuzz
