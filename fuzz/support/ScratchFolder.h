// A scratch folder for the fuzz targets that work on real files: on tmpfs
// where there is one (every save is flushed to the disk), created once per
// process and removed again when the process ends normally.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qel::fuzz {

inline const std::string &ScratchFolder(const char *pName) {
  static const std::string folder = [pName] {
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / (std::string("qel_fuzz_") + pName + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  static const bool bRegistered = std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }) == 0;
  (void)bRegistered;
  return folder;
}

}  // namespace qel::fuzz
