#pragma once
// A file's bytes read where the system's file cache holds them, without a
// copy: a read-only mapping. Reading a mapped file that another process
// shortened meanwhile would end the process (SIGBUS); here the pages past the
// new end read as zeros instead, and the mapping says it was damaged, so
// that its reader throws away what it made and reads the file again.

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

class MappedFile {
 public:
  // The first `size` bytes of the open file `fd` (which may be closed after),
  // or none when they can't be mapped (an empty size among the reasons).
  static std::optional<MappedFile> map(int fd, std::size_t size);

  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const { return {data_, size_}; }
  // Whether any byte read so far lay past the file's end (and read as zero):
  // everything read from the mapping is then in doubt. Check it once the
  // reading is over.
  bool damaged() const;

 private:
  MappedFile(const char* data, std::size_t size, int slot) : data_(data), size_(size), slot_(slot) {}
  void release();
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  int slot_ = -1;  // the guard's record of the range
};

}  // namespace platform
