// The output plug-ins: two library slots (format 0 "Fixed.so", format 1
// "Csv.so"), loaded by absolute path from the program's folder when the
// engine starts and released when it ends, and the binding of one export run.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Common/SimpleRecord.h"
#include "extract/PluginApi.h"

namespace qel {

class CSharedLibrary;

constexpr uint32_t kRequiredPluginVersion = 0x0FFF0000u;   // 268369920

enum class EBindResult {
  kBound,
  kNotLoaded,      // the format's library is not loaded
  kWrongVersion,   // wrong version, no "_GetDllVersion", or a missing entry point
};

// The entry points of one export run (looked up for every run). pFormatter
// is the optional line formatter of PluginApi.h: null when the plug-in does
// not offer it (or offers an unusable one), and the run goes line by line.
struct PluginEntryPoints {
  QelSaveTitleFn pSaveTitle = nullptr;
  QelSaveRecordFn pSaveRecord = nullptr;
  const QelLineFormatter *pFormatter = nullptr;
};

class CPluginLibraries {
 public:
  CPluginLibraries();
  ~CPluginLibraries();
  CPluginLibraries(const CPluginLibraries &) = delete;
  CPluginLibraries &operator=(const CPluginLibraries &) = delete;

  // Loads both libraries from the folder, each by its absolute path; a library
  // that fails to load leaves its slot empty, silently.
  void LoadAll(const std::string &asFolder);
  void ReleaseAll() noexcept;

  bool Loaded(int iFormat) const noexcept;
  // GetDllVersion of the format's library; 0 when the slot is empty or the
  // export is missing.
  uint32_t Version(int iFormat) const noexcept;
  QelSaveTitleFn SaveTitleEntry(int iFormat) const noexcept;
  QelSaveRecordFn SaveRecordEntry(int iFormat) const noexcept;
  // The format's line formatter when it offers a complete one, else null.
  const QelLineFormatter *LineFormatter(int iFormat) const noexcept;
  // "Fixed.so" for format 0, "Csv.so" for format 1, empty otherwise.
  static std::string LibraryName(int iFormat);

  // The binding of one run: loaded, version 0x0FFF0000, both entry points
  // (and the line formatter where there is one).
  EBindResult Bind(int iFormat, PluginEntryPoints &entryPoints) const noexcept;

 private:
  void *Symbol(int iFormat, const char *pName) const noexcept;
  std::array<std::unique_ptr<CSharedLibrary>, 2> m_Slots;
  mutable std::mutex m_Lock;   // symbol look-ups come from several threads
};

// The export dialog's texts of a refusal: "DLL file\r\n"%s"\r\nis not loaded."
// and "Incorrect version of DLL\r\n "%s"" with the library name.
std::string BindRefusalMessage(EBindResult eResult, int iFormat);

// The background extraction's log lines: "DLL %s is not loaded" and
// "Incorrect DLL version".
std::string BindRefusalLogLine(EBindResult eResult, int iFormat);

}  // namespace qel
