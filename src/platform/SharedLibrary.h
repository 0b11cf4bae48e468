// A dynamic library loaded by absolute path (dlopen / dlsym / dlclose).
// Plug-ins are only ever loaded from a full path in the program's folder,
// never through the library search path, so relative names are refused.
#pragma once

#include <string>

namespace qel {

class CSharedLibrary {
 public:
  CSharedLibrary() noexcept = default;
  ~CSharedLibrary();  // unloads the library
  CSharedLibrary(CSharedLibrary &&other) noexcept;
  CSharedLibrary &operator=(CSharedLibrary &&other) noexcept;
  CSharedLibrary(const CSharedLibrary &) = delete;
  CSharedLibrary &operator=(const CSharedLibrary &) = delete;

  // Loads the library at sAbsolutePath (which must start with "/"); a
  // library held before is unloaded first. False with ErrorText set when the
  // path is relative or the library cannot be loaded.
  bool Load(const std::string &sAbsolutePath);
  // Unloads the library (nothing happens when none is loaded).
  void Unload() noexcept;
  bool IsLoaded() const noexcept { return m_pHandle != nullptr; }

  // The address of an exported symbol, or nullptr (with ErrorText set).
  void *Symbol(const char *pName);
  // The same, cast to a function pointer type.
  template <typename Function>
  Function FunctionPointer(const char *pName) {
    return reinterpret_cast<Function>(Symbol(pName));
  }

  // The text of the last failure (dlerror's text, or why a path was refused).
  const std::string &ErrorText() const noexcept { return m_sError; }

 private:
  void *m_pHandle = nullptr;
  std::string m_sError;
};

}  // namespace qel
