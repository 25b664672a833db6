#pragma once
// The process entry of the vantrel program: parse, run, report, exit status.

namespace cli {
int main(int argc, char** argv);
}  // namespace cli
