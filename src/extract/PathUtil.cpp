#include "extract/PathUtil.h"

#include "extract/ExportMask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qel {

namespace {

// Position of the "." that starts the extension of the last component, or npos.
std::size_t ExtensionStart(std::string_view asPath) noexcept {
  const std::size_t uiSlash = asPath.find_last_of('/');
  const std::size_t uiDot = asPath.find_last_of('.');
  if (uiDot == std::string_view::npos) return uiDot;
  if (uiSlash != std::string_view::npos && uiDot < uiSlash) return std::string_view::npos;
  return uiDot;
}

}  // namespace

bool IsReadableFile(const std::string &asPath) noexcept {
  struct stat st {};
  if (asPath.empty() || ::stat(asPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int iHandle = ::open(asPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (iHandle < 0) return false;
  ::close(iHandle);
  return true;
}

bool IsUsableMaskFile(const std::string &asPath) noexcept {
  struct stat st {};
  if (asPath.empty() || ::stat(asPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaskFileLimit) {
    return false;
  }
  const int iHandle = ::open(asPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (iHandle < 0) return false;
  ::close(iHandle);
  return true;
}

bool IsExistingFolder(const std::string &asPath) noexcept {
  struct stat st {};
  return !asPath.empty() && ::stat(asPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSameFile(int iHandle, const std::string &asPath) noexcept {
  struct stat open {};
  struct stat named {};
  return ::fstat(iHandle, &open) == 0 && ::stat(asPath.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string MakeAbsolutePath(const std::string &asPath) {
  if (asPath.empty() || asPath.front() == '/') return asPath;
  return JoinPath(CurrentDirectory(), asPath);
}

std::string ReplaceExtension(std::string_view asPath, std::string_view asExtension) {
  const std::size_t uiDot = ExtensionStart(asPath);
  std::string asResult(uiDot == std::string_view::npos ? asPath : asPath.substr(0, uiDot));
  asResult += asExtension;
  return asResult;
}

std::string DefaultExtension(std::string_view asPath, std::string_view asExtension) {
  if (ExtensionStart(asPath) != std::string_view::npos) return std::string(asPath);
  return std::string(asPath) + std::string(asExtension);
}

}  // namespace qel
