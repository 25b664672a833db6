/*
 * Turns dlopen and dlsym failures into errors that carry the loader's own reason.
 */
#include "platform/library.h"

#include <dlfcn.h>
#include <fmt/format.h>

namespace platform {

Result<Library> Library::open(const char* file_name) {
  void* handle = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return fail(Error(why ? why : "no reason given").context(fmt::format("couldn't load {}", file_name)));
  }
  return Library(handle, file_name);
}

Result<void*> Library::raw_symbol(const char* name) const {
  ::dlerror();
  // With dlerror cleared just before, a message found below belongs to this lookup and not to an
  // earlier one.
  void* p = ::dlsym(handle_, name);
  if (const char* why = ::dlerror()) return fail(Error(why).context(fmt::format("{} has no {}", file_name_, name)));
  // A symbol can resolve to null with no error set; it is refused too, so success means a non-null
  // pointer.
  if (!p) return fail(fmt::format("{} has no {}", file_name_, name));
  return p;
}

}  // namespace platform
