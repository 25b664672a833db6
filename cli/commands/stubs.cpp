// Placeholders for the command handlers that are not written yet.
#include "cli/commands/handlers.h"

namespace cli {
namespace {
// Gives the command handlers bodies that ignore their arguments and return a failure such as
// "diff: not built yet". They all go through not_built, which turns the command's name into that
// error, so the caller gets a failed Result and never an exit status.
Result<int> not_built(const char* name) { return fail(std::string(name) + ": not built yet"); }
}  // namespace

Result<int> status(const Context&, const target::ResolvedTarget&, const StatusArgs&) { return not_built("status"); }
Result<int> diff(const Context&, const DiffArgs&) { return not_built("diff"); }
Result<int> log(const Context&, const LogArgs&) { return not_built("log"); }
Result<int> history(const Context&, const HistoryArgs&) { return not_built("history"); }
Result<int> comment(const Context&, const CommentCommand&) { return not_built("comment"); }
Result<int> comments(const Context&, const CommentsArgs&) { return not_built("comments"); }
Result<int> apply(const Context&, const ApplyArgs&) { return not_built("apply"); }
Result<int> inbox(const Context&, const InboxArgs&) { return not_built("inbox"); }
Result<int> wait(const Context&, const WaitArgs&) { return not_built("wait"); }
Result<int> send(const Context&, const SendArgs&) { return not_built("send"); }
// The underscore is there because export is a C++ keyword; the message still uses the name typed
// on the command line.
Result<int> export_(const Context&, const ExportArgs&) { return not_built("export"); }
Result<int> open(const std::filesystem::path&, const OpenArgs&) { return not_built("open"); }

}  // namespace cli
