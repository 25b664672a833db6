// The target parser: every text names a target, and the target's key text
// reads back as the same target (the key is what comments store).

#include "support.h"
#include "target/parse.h"
#include "targets.h"

namespace fuzz {

int target_text(const std::uint8_t* data, std::size_t size) {
  const target::Target t = target::parse(text(data, size));
  const std::string key = t.key();
  check(target::parse(key) == t, "a target's key reads back as the same target");
  check(target::parse(" \t" + key + "\n") == t, "white space around a key is ignored");
  return 0;
}

}  // namespace fuzz
