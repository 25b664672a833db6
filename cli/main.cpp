// The vantrel program.
#include "cli/main.h"

int main(int argc, char** argv) { return cli::main(argc, argv); }
