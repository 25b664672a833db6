/*
 * Opens the C library by its glibc name and calls a function from it, then asks for a library and
 * a function that don't exist and checks the error text.
 */
#include "platform/library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Library, OpensALibraryAndFindsItsFunctions) {
  auto lib = platform::Library::open("libc.so.6");
  ASSERT_TRUE(lib) << lib.error().to_string();
  auto length = lib->symbol<std::size_t(const char*)>("strlen");
  ASSERT_TRUE(length) << length.error().to_string();
  // `*length` unwraps the result to a plain function pointer, which is then called.
  EXPECT_EQ((*length)("four"), 4u);
}

TEST(Library, SaysWhatIsMissing) {
  auto none = platform::Library::open("libvantrel-there-is-no-such.so.1");
  ASSERT_FALSE(none);
  // Matches only the part written by `open`, since the loader's own wording can differ between
  // systems.
  EXPECT_NE(none.error().to_string().find("couldn't load libvantrel-there-is-no-such.so.1"), std::string::npos)
      << none.error().to_string();

  auto lib = platform::Library::open("libc.so.6");
  ASSERT_TRUE(lib);
  auto missing = lib->symbol<void()>("vantrel_no_such_function");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("libc.so.6 has no vantrel_no_such_function"), std::string::npos)
      << missing.error().to_string();
}

}  // namespace
