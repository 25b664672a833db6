#pragma once
// Crash reports: when the app panics or a thread dies of a fatal signal, a
// small JSON report is written into the crashes folder of the configuration
// folder, and only the newest 20 reports are kept. Nothing in the app reads
// them.
//
// A report is "<seconds>-<pid>-<seq>.json", written as ".partial" first and
// renamed. The signal path uses only async-signal-safe calls (no allocation,
// no stdio, no locks): the module table it looks addresses up in is made
// beforehand.

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace crash {

inline constexpr std::size_t KEEP_REPORTS = 20;
inline constexpr std::string_view OS = "linux";
inline constexpr std::string_view ARCH = "x86_64";

// Installs the panic hook and the handlers of SIGSEGV, SIGBUS, SIGFPE, SIGILL
// and SIGABRT. Reports go to `crashes_folder`, created when the first one is
// written. Call once, before other threads start.
void install(const std::filesystem::path& crashes_folder);

// Reads the loaded modules again (after libraries and plugins were loaded),
// so the signal path can name them.
void refresh_modules();

// The entries of the folder whose extension is exactly "json", as full paths;
// entries that cannot be read are skipped.
std::vector<std::filesystem::path> report_files(const std::filesystem::path& folder);

// Whether a file name's extension (the text after its last ".", when that dot
// is not the first character) is exactly "json".
bool has_report_extension(std::string_view name);

}  // namespace crash
