#pragma once
// The fuzz build's stand-in for the UI framework's application, which needs
// a newer C++ library than the fuzz build has: the state file reader only
// names it for the settings global, which no fuzz target asks for.

#include <cstdlib>

namespace fw {

class App {
 public:
  template <class G>
  const G& global() const {
    std::abort();
  }
};

}  // namespace fw
