#pragma once
// The process entry of vantrel-app. The module is "main"; its namespace is
// app_main, since C++ keeps the name main for the entry function.
//
// Before the UI starts: the configuration folder, the crash hook, the
// repository paths of the command line (every argument is one; there are no
// options), the state file, the git program, and one discovery thread per
// repository to open. Then the UI framework runs the launch (main/launch.h).

namespace app_main {

// Runs the program with its command line; returns the exit status.
int run(int argc, char** argv);

// Whether the app runs as a packaged store application: never on Linux.
bool is_packaged();

}  // namespace app_main
