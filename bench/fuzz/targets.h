#pragma once
// The fuzz targets: each reads one input of any bytes and checks what must
// hold for every input. Each returns 0 (the fuzzer's convention).

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>

namespace fuzz {

using Target = int (*)(const std::uint8_t* data, std::size_t size);

int diff_parser(const std::uint8_t* data, std::size_t size);
int log_patches(const std::uint8_t* data, std::size_t size);
int commit_records(const std::uint8_t* data, std::size_t size);
int review_line(const std::uint8_t* data, std::size_t size);
int batch_line(const std::uint8_t* data, std::size_t size);
int target_text(const std::uint8_t* data, std::size_t size);
int duration(const std::uint8_t* data, std::size_t size);
int status_listing(const std::uint8_t* data, std::size_t size);
int ref_listing(const std::uint8_t* data, std::size_t size);
int stage_patch(const std::uint8_t* data, std::size_t size);

struct NamedTarget {
  std::string_view name;  // also the name of its corpus folder
  Target run;
};

// For test output.
inline void PrintTo(const NamedTarget& t, std::ostream* os) { *os << t.name; }

inline constexpr NamedTarget kTargets[] = {
    {"diff_parser", diff_parser},       {"log_patches", log_patches},     {"commit_records", commit_records},
    {"review_line", review_line},       {"batch_line", batch_line},       {"target_text", target_text},
    {"duration", duration},             {"status_listing", status_listing}, {"ref_listing", ref_listing},       {"stage_patch", stage_patch},
};

}  // namespace fuzz
