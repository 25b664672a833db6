// Every fuzz target over its committed corpus: the seeds, and the inputs that
// once found a fault. A failed check or a crash here is a regression. The
// app's targets run in a program of their own, which links the app library.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "targets.h"
#ifdef VANTREL_FUZZ_APP
#include "app/app_targets.h"
#endif

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Replay : public testing::TestWithParam<fuzz::NamedTarget> {};

TEST_P(Replay, CorpusHolds) {
  const fs::path dir = fs::path(VANTREL_FUZZ_CORPUS) / std::string(GetParam().name);
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no seeds in " << dir;
  for (const fs::path& p : inputs) {
    const std::string bytes = read_file(p);
    try {
      GetParam().run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    } catch (const fuzz::Failure& f) {
      ADD_FAILURE() << p.filename() << ": " << f.what();
    }
  }
}

// The empty input and a few byte patterns no seed holds.
TEST_P(Replay, EdgeInputsHold) {
  const std::string inputs[] = {"", std::string(1, '\0'), "\n", std::string(300, '\xff'), "\x1e\x1f\x1f\x1f\x1f\x1f\x1f"};
  for (const std::string& bytes : inputs) {
    try {
      GetParam().run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    } catch (const fuzz::Failure& f) {
      ADD_FAILURE() << testing::PrintToString(bytes) << ": " << f.what();
    }
  }
}

#ifdef VANTREL_FUZZ_APP
INSTANTIATE_TEST_SUITE_P(AppFuzz, Replay, testing::ValuesIn(fuzz::kAppTargets),
#else
INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, testing::ValuesIn(fuzz::kTargets),
#endif
                         [](const testing::TestParamInfo<fuzz::NamedTarget>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
