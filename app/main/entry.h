#pragma once
// The process entry of vantrel-app. The module is "main"; its namespace is
// app_main, since C++ keeps the name main for the entry function.

namespace app_main {
// Runs the program with its command line; returns the exit status.
int run(int argc, char** argv);
}  // namespace app_main
