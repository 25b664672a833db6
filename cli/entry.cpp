// The process entry of the vantrel program.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/cli.h"
#include "cli/dispatch.h"
#include "cli/main.h"
#include "git/runner.h"

namespace cli {

namespace {
// Flushes at once, so the text is out before main returns or writes elsewhere.
void write(std::FILE* to, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  // With argc at 0 the vector is empty, and words[0] below would read past its end.
  if (words.empty()) words.emplace_back("vantrel");
  const std::string program = args::program_name(words[0]);

  // Usage errors return 2 and a failed run gives 1; otherwise the command's own status is passed
  // on.
  int status = 0;
  {
    args::Command definition = command();
    auto parsed = args::parse(definition, words);
    if (auto* exit = std::get_if<args::Exit>(&parsed)) {
      write(exit->to_stdout ? stdout : stderr, exit->text);
      return exit->status;
    }
    auto cli = read_command_line(std::get<args::Matches>(parsed));
    if (!cli) {
      // Rendered against the whole command, like the parser's own errors.
      const args::Command* path[] = {&definition};
      write(stderr, args::usage_error(program, path, cli.error().to_string()).text);
      return 2;
    }
    Result<int> outcome = run(std::move(*cli));
    // Buffered output goes out before an error is written to stderr, which keeps their order on a
    // shared terminal.
    std::fflush(stdout);
    if (outcome) {
      status = *outcome;
    } else {
      write(stderr, "vantrel: " + outcome.error().to_string() + "\n");
      status = 1;
    }
  }
  if (git::count_git_flag()) {
    // Runs after the block above has closed and its locals are destroyed. The early returns skip
    // this count.
    std::uint64_t n = git::GIT_CALLS.exchange(0);
    write(stderr, "git_calls: " + std::to_string(n) + "\n");
  }
  return status;
}

}  // namespace cli
