#include "extract/PluginBinding.h"

#include "platform/ProgramFolder.h"
#include "platform/SharedLibrary.h"

namespace qel {

CPluginLibraries::CPluginLibraries() = default;

CPluginLibraries::~CPluginLibraries() { ReleaseAll(); }

void CPluginLibraries::LoadAll(const std::string &asFolder) {
  std::lock_guard<std::mutex> guard(m_Lock);
  for (int iFormat = 0; iFormat < 2; ++iFormat) {
    auto pLibrary = std::make_unique<CSharedLibrary>();
    if (pLibrary->Load(JoinPath(asFolder, LibraryName(iFormat)))) {
      m_Slots[static_cast<std::size_t>(iFormat)] = std::move(pLibrary);
    } else {
      m_Slots[static_cast<std::size_t>(iFormat)].reset();
    }
  }
}

void CPluginLibraries::ReleaseAll() noexcept {
  std::lock_guard<std::mutex> guard(m_Lock);
  for (auto &pSlot : m_Slots) pSlot.reset();
}

bool CPluginLibraries::Loaded(int iFormat) const noexcept {
  std::lock_guard<std::mutex> guard(m_Lock);
  return (iFormat == 0 || iFormat == 1) && m_Slots[static_cast<std::size_t>(iFormat)] != nullptr;
}

void *CPluginLibraries::Symbol(int iFormat, const char *pName) const noexcept {
  if (iFormat != 0 && iFormat != 1) return nullptr;
  std::lock_guard<std::mutex> guard(m_Lock);
  CSharedLibrary *pLibrary = m_Slots[static_cast<std::size_t>(iFormat)].get();
  return pLibrary == nullptr ? nullptr : pLibrary->Symbol(pName);
}

uint32_t CPluginLibraries::Version(int iFormat) const noexcept {
  const auto pGetDllVersion = reinterpret_cast<QelGetDllVersionFn>(Symbol(iFormat, QEL_PLUGIN_SYMBOL_VERSION));
  return pGetDllVersion == nullptr ? 0 : pGetDllVersion();
}

QelSaveTitleFn CPluginLibraries::SaveTitleEntry(int iFormat) const noexcept {
  return reinterpret_cast<QelSaveTitleFn>(Symbol(iFormat, QEL_PLUGIN_SYMBOL_TITLE));
}

QelSaveRecordFn CPluginLibraries::SaveRecordEntry(int iFormat) const noexcept {
  return reinterpret_cast<QelSaveRecordFn>(Symbol(iFormat, QEL_PLUGIN_SYMBOL_RECORD));
}

const QelLineFormatter *CPluginLibraries::LineFormatter(int iFormat) const noexcept {
  const auto pGet = reinterpret_cast<QelGetLineFormatterFn>(Symbol(iFormat, QEL_PLUGIN_SYMBOL_LINE_FORMATTER));
  if (pGet == nullptr) return nullptr;
  const QelLineFormatter *pFormatter = pGet();
  // A formatter of an older, smaller layout or with a missing function is not used.
  if (pFormatter == nullptr || pFormatter->uiSize < sizeof(QelLineFormatter) || pFormatter->pResolveFields == nullptr ||
      pFormatter->pFormatTitle == nullptr || pFormatter->pFormatRecord == nullptr) {
    return nullptr;
  }
  return pFormatter;
}

std::string CPluginLibraries::LibraryName(int iFormat) {
  switch (iFormat) {
    case 0:
      return "Fixed.so";
    case 1:
      return "Csv.so";
    default:
      return {};
  }
}

EBindResult CPluginLibraries::Bind(int iFormat, PluginEntryPoints &entryPoints) const noexcept {
  entryPoints = {};
  if (!Loaded(iFormat)) return EBindResult::kNotLoaded;
  if (Version(iFormat) != kRequiredPluginVersion) return EBindResult::kWrongVersion;
  PluginEntryPoints found;
  found.pSaveRecord = SaveRecordEntry(iFormat);
  found.pSaveTitle = SaveTitleEntry(iFormat);
  if (found.pSaveRecord == nullptr || found.pSaveTitle == nullptr) return EBindResult::kWrongVersion;
  found.pFormatter = LineFormatter(iFormat);
  entryPoints = found;
  return EBindResult::kBound;
}

std::string BindRefusalMessage(EBindResult eResult, int iFormat) {
  const std::string asName = CPluginLibraries::LibraryName(iFormat);
  switch (eResult) {
    case EBindResult::kNotLoaded:
      return "DLL file\r\n\"" + asName + "\"\r\nis not loaded.";
    case EBindResult::kWrongVersion:
      return "Incorrect version of DLL\r\n \"" + asName + "\"";
    default:
      return {};
  }
}

std::string BindRefusalLogLine(EBindResult eResult, int iFormat) {
  switch (eResult) {
    case EBindResult::kNotLoaded:
      return "DLL " + CPluginLibraries::LibraryName(iFormat) + " is not loaded";
    case EBindResult::kWrongVersion:
      return "Incorrect DLL version";
    default:
      return {};
  }
}

}  // namespace qel
