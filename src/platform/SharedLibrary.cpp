#include "platform/SharedLibrary.h"

#include <mutex>

#include <dlfcn.h>

namespace qel {

namespace {
// dlerror's state is per thread, but its text is only valid until the next
// dl call; one lock keeps the call and the reading of its error together.
std::mutex g_dlMutex;

std::string TakeDlError(const char *pFallback) {
  const char *pError = dlerror();
  return pError != nullptr ? std::string(pError) : std::string(pFallback);
}
}  // namespace

CSharedLibrary::~CSharedLibrary() { Unload(); }

CSharedLibrary::CSharedLibrary(CSharedLibrary &&other) noexcept
    : m_pHandle(other.m_pHandle), m_sError(std::move(other.m_sError)) {
  other.m_pHandle = nullptr;
}

CSharedLibrary &CSharedLibrary::operator=(CSharedLibrary &&other) noexcept {
  if (this != &other) {
    Unload();
    m_pHandle = other.m_pHandle;
    m_sError = std::move(other.m_sError);
    other.m_pHandle = nullptr;
  }
  return *this;
}

bool CSharedLibrary::Load(const std::string &sAbsolutePath) {
  Unload();
  if (sAbsolutePath.empty() || sAbsolutePath.front() != '/') {
    m_sError = "Library path is not absolute: \"" + sAbsolutePath + "\"";
    return false;
  }
  std::lock_guard<std::mutex> lock(g_dlMutex);
  dlerror();
  m_pHandle = dlopen(sAbsolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_pHandle == nullptr) {
    m_sError = TakeDlError("Cannot load library");
    return false;
  }
  m_sError.clear();
  return true;
}

void CSharedLibrary::Unload() noexcept {
  if (m_pHandle != nullptr) {
    std::lock_guard<std::mutex> lock(g_dlMutex);
    dlclose(m_pHandle);
    m_pHandle = nullptr;
  }
}

void *CSharedLibrary::Symbol(const char *pName) {
  if (m_pHandle == nullptr) {
    m_sError = "No library loaded";
    return nullptr;
  }
  if (pName == nullptr) {
    m_sError = "No symbol name";
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_dlMutex);
  dlerror();
  void *pSymbol = dlsym(m_pHandle, pName);
  if (pSymbol == nullptr) {
    m_sError = TakeDlError("Symbol not found");
    return nullptr;
  }
  m_sError.clear();
  return pSymbol;
}

}  // namespace qel
