#include "extract/ExtractorSettings.h"

#include <algorithm>

#include "platform/IniFile.h"

namespace qel {

namespace {

constexpr const char *kSetting = "Setting";
constexpr const char *kToolbars = "Toolbars";

ToolbarPlacement ReadToolbar(const CIniFile &ini, const std::string &asName, const ToolbarPlacement &defaults) {
  ToolbarPlacement bar;
  bar.iLeft = ini.ReadInteger(kToolbars, asName + " Left", defaults.iLeft);
  bar.iTop = ini.ReadInteger(kToolbars, asName + " Top", defaults.iTop);
  bar.iWidth = ini.ReadInteger(kToolbars, asName + " Width", defaults.iWidth);
  bar.iHeight = ini.ReadInteger(kToolbars, asName + " Height", defaults.iHeight);
  bar.bFloat = ini.ReadBool(kToolbars, asName + " Float", defaults.bFloat);
  bar.bVisible = ini.ReadBool(kToolbars, asName + " Visible", defaults.bVisible);
  return bar;
}

bool WriteToolbar(CIniFile &ini, const std::string &asName, const ToolbarPlacement &bar) {
  return ini.WriteInteger(kToolbars, asName + " Left", bar.iLeft) &&
         ini.WriteInteger(kToolbars, asName + " Top", bar.iTop) &&
         ini.WriteInteger(kToolbars, asName + " Width", bar.iWidth) &&
         ini.WriteInteger(kToolbars, asName + " Height", bar.iHeight) &&
         ini.WriteBool(kToolbars, asName + " Float", bar.bFloat) &&
         ini.WriteBool(kToolbars, asName + " Visible", bar.bVisible);
}

// Half of a length, rounded down (also when the work area is smaller than
// the window and the value is negative).
int HalfRoundedDown(int iValue) noexcept { return iValue / 2 - (iValue % 2 < 0 ? 1 : 0); }

}  // namespace

WindowSettings CExtractorSettings::LoadWindowSettings(int iWorkAreaWidth, int iWorkAreaHeight) const {
  const CIniFile ini(m_asIniPath);
  const WindowSettings defaults;
  WindowSettings settings;
  settings.iTop = ini.ReadInteger(kSetting, "Top", HalfRoundedDown(iWorkAreaHeight - defaults.iHeight));
  settings.iLeft = ini.ReadInteger(kSetting, "Left", HalfRoundedDown(iWorkAreaWidth - defaults.iWidth));
  settings.iHeight = ini.ReadInteger(kSetting, "Height", defaults.iHeight);
  settings.iWidth = ini.ReadInteger(kSetting, "Width", defaults.iWidth);
  settings.iWindowState = ini.ReadInteger(kSetting, "WindowState", 0);
  settings.menu = ReadToolbar(ini, "Menu", defaults.menu);
  settings.standard = ReadToolbar(ini, "Standard", defaults.standard);
  settings.tools = ReadToolbar(ini, "Tools", defaults.tools);
  // A toolbar is never narrower than its default width.
  settings.menu.iWidth = std::max(settings.menu.iWidth, defaults.menu.iWidth);
  settings.standard.iWidth = std::max(settings.standard.iWidth, defaults.standard.iWidth);
  settings.tools.iWidth = std::max(settings.tools.iWidth, defaults.tools.iWidth);
  return settings;
}

bool CExtractorSettings::SaveWindowSettings(const WindowSettings &settings) const {
  CIniFile ini(m_asIniPath);
  CIniUpdate update(ini);
  const bool bOk = ini.WriteInteger(kSetting, "WindowState", settings.iWindowState) &&
                   ini.WriteInteger(kSetting, "Top", settings.iTop) &&
                   ini.WriteInteger(kSetting, "Left", settings.iLeft) &&
                   ini.WriteInteger(kSetting, "Height", settings.iHeight) &&
                   ini.WriteInteger(kSetting, "Width", settings.iWidth) && WriteToolbar(ini, "Menu", settings.menu) &&
                   WriteToolbar(ini, "Standard", settings.standard) && WriteToolbar(ini, "Tools", settings.tools);
  const bool bStored = update.Commit();
  return bOk && bStored;
}

AutosaveSettings CExtractorSettings::LoadAutosaveSettings() const {
  const CIniFile ini(m_asIniPath);
  AutosaveSettings settings;
  settings.bEnabled = ini.ReadBool(kSetting, "Autosave", false);
  settings.iMinutes = ini.ReadInteger(kSetting, "Autosave Minutes", 10);
  settings.asPath = ini.ReadString(kSetting, "Autosave path", "");
  settings.asMask = ini.ReadString(kSetting, "Autosave mask", "");
  settings.asDatabase = ini.ReadString(kSetting, "Autosave Database", "");
  settings.asTariffs = ini.ReadString(kSetting, "Autosave Tariffs", "");
  settings.asDirectory = ini.ReadString(kSetting, "Autosave Directory", "");
  return settings;
}

std::string CExtractorSettings::LoadDefaultMask() const {
  return CIniFile(m_asIniPath).ReadString(kSetting, "Default mask", "");
}

bool CExtractorSettings::SaveAutosaveSettings(const AutosaveSettings &settings, const std::string &asDefaultMask) const {
  CIniFile ini(m_asIniPath);
  CIniUpdate update(ini);
  const bool bOk = ini.WriteBool(kSetting, "Autosave", settings.bEnabled) &&
                   ini.WriteInteger(kSetting, "Autosave Minutes", settings.iMinutes) &&
                   ini.WriteString(kSetting, "Autosave Path", settings.asPath) &&
                   ini.WriteString(kSetting, "Autosave Mask", settings.asMask) &&
                   ini.WriteString(kSetting, "Default mask", asDefaultMask);
  const bool bStored = update.Commit();
  return bOk && bStored;
}

void CExtractorSettings::LoadReportCostFiles(std::string &asTariffs, std::string &asDirectory) const {
  const CIniFile ini(m_asIniPath);
  asTariffs = ini.ReadString(kSetting, "Report Tariffs", "");
  asDirectory = ini.ReadString(kSetting, "Report Directory", "");
}

bool CExtractorSettings::SaveReportCostFiles(const std::string &asTariffs, const std::string &asDirectory) const {
  CIniFile ini(m_asIniPath);
  CIniUpdate update(ini);
  const bool bOk = ini.WriteString(kSetting, "Report Tariffs", asTariffs) &&
                   ini.WriteString(kSetting, "Report Directory", asDirectory);
  const bool bStored = update.Commit();
  return bOk && bStored;
}

}  // namespace qel
