#pragma once
// Shared libraries opened where they are first needed instead of at the
// program's start: each library linked to the program is loaded, with all
// that it needs, before main() runs, whether the run uses it or not.
//
//   auto curl = platform::Library::open("libcurl.so.4");
//   auto init = curl->symbol<CURL*()>("curl_easy_init");
//   VT_TRY(curl->bind(api.easy_init, "curl_easy_init"));  // typed as the field

#include <string>

#include "base/error.h"

namespace platform {

class Library {
 public:
  // The library by the file name the dynamic loader finds it under; it stays
  // open to the end of the process.
  static Result<Library> open(const char* file_name);

  // A function or object of the library, as a pointer to `T`.
  template <class T>
  Result<T*> symbol(const char* name) const {
    auto p = raw_symbol(name);
    if (!p) return std::unexpected(std::move(p.error()));
    return reinterpret_cast<T*>(*p);
  }

  // Sets `out` to the named function or object, typed as `out` is.
  template <class T>
  Result<void> bind(T*& out, const char* name) const {
    out = VT_TRY(symbol<T>(name));
    return {};
  }

  const std::string& file_name() const { return file_name_; }

 private:
  Library(void* handle, std::string file_name) : handle_(handle), file_name_(std::move(file_name)) {}
  Result<void*> raw_symbol(const char* name) const;

  void* handle_ = nullptr;
  std::string file_name_;
};

}  // namespace platform
