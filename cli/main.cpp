// The vantrel program.
#include <malloc.h>

#include "cli/main.h"

int main(int argc, char** argv) {
  // Each reading thread gets its own heap; letting each take its room in one
  // step instead of a page at a time spares thousands of system calls (each of
  // which stops the other threads' page faults) when a large review is read.
  // Only the address range is reserved: pages are still taken when touched.
  mallopt(M_TOP_PAD, 64 << 20);
  return cli::main(argc, argv);
}
