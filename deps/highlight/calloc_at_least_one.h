/* Forced into the scanners of grammars that allocate their state as
   calloc(0, size) and then use it (tree-sitter-swift 0.7.1): they get the one
   element they mean instead of a zero-sized block. */
#include <stdlib.h>

static inline void *vantrel_calloc_at_least_one(size_t count, size_t size) {
  return calloc(count ? count : 1, size);
}
#define calloc vantrel_calloc_at_least_one
