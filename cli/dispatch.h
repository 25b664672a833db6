#pragma once
// Running a parsed command line: the commands that need no repository, the
// opening of the repository and the review, and the hand-over to the handler.

#include "base/error.h"
#include "cli/cli.h"

namespace cli {

// The command's exit status, or the error that ended it.
Result<int> run(Cli cli);

}  // namespace cli
