// The Extractor's ini file (the program's path with the extension ".ini"):
// window and toolbar keys of section "Setting"/"Toolbars", the autoextract
// keys and the default mask.
#pragma once

#include <string>

#include "extract/Autoextract.h"

namespace qel {

struct ToolbarPlacement {
  int iLeft = 0, iTop = 0, iWidth = 0, iHeight = 0;
  bool bFloat = false;
  bool bVisible = true;
};

struct WindowSettings {
  int iTop = 0, iLeft = 0, iHeight = 354, iWidth = 514;
  int iWindowState = 0;   // 0 normal, 1 minimised, 2 maximised
  ToolbarPlacement menu{11, 2, 188, 21};
  ToolbarPlacement standard{210, 2, 23, 22};
  ToolbarPlacement tools{246, 2, 139, 22};
};

class CExtractorSettings {
 public:
  explicit CExtractorSettings(std::string asIniPath) : m_asIniPath(std::move(asIniPath)) {}
  const std::string &IniPath() const noexcept { return m_asIniPath; }

  // The window keys; the defaults centre a 514 x 354 window on the work area
  // (rounded down). Toolbar widths are raised to at least 188, 23 and 139.
  WindowSettings LoadWindowSettings(int iWorkAreaWidth, int iWorkAreaHeight) const;
  bool SaveWindowSettings(const WindowSettings &settings) const;

  // "Autosave", "Autosave Minutes", "Autosave path", "Autosave mask" and
  // "Autosave Database" (set by hand; the settings dialog leaves it alone).
  AutosaveSettings LoadAutosaveSettings() const;
  std::string LoadDefaultMask() const;
  // Writes "Autosave", "Autosave Minutes", "Autosave Path", "Autosave Mask"
  // and "Default mask".
  bool SaveAutosaveSettings(const AutosaveSettings &settings, const std::string &asDefaultMask) const;

  // "Report Tariffs" and "Report Directory": the files the report window
  // rates calls with ("Tariffs..."); empty for none.
  void LoadReportCostFiles(std::string &asTariffs, std::string &asDirectory) const;
  bool SaveReportCostFiles(const std::string &asTariffs, const std::string &asDirectory) const;

 private:
  std::string m_asIniPath;
};

}  // namespace qel
