#include "collector/GeneralSettings.h"

#include <algorithm>

#include "platform/IniFile.h"

namespace qel {

SGeneralSettings LoadGeneralSettings(const CIniFile &ini) {
  SGeneralSettings settings;
  settings.port = ini.ReadInteger(kSettingSection, "Port", settings.port);
  settings.maximalEvents = ini.ReadInteger(kSettingSection, "Maximal Events", settings.maximalEvents);
  settings.maximalCallEvents =
      std::clamp(ini.ReadInteger(kSettingSection, "Maximal Call Events", settings.maximalCallEvents), 10, 32767);
  settings.showDummy = ini.ReadBool(kSettingSection, "Show Dummy", settings.showDummy);
  return settings;
}

bool SaveGeneralSettings(CIniFile &ini, const SGeneralSettings &settings) {
  CIniUpdate update(ini);
  ini.WriteInteger(kSettingSection, "Port", settings.port);
  ini.WriteInteger(kSettingSection, "Maximal Events", settings.maximalEvents);
  ini.WriteInteger(kSettingSection, "Maximal Call Events", settings.maximalCallEvents);
  ini.WriteBool(kSettingSection, "Show Dummy", settings.showDummy);
  return update.Commit();
}

SWindowSettings LoadWindowSettings(const CIniFile &ini, int iDefaultTop, int iDefaultLeft) {
  SWindowSettings settings;
  settings.top = ini.ReadInteger(kSettingSection, "Top", iDefaultTop);
  settings.left = ini.ReadInteger(kSettingSection, "Left", iDefaultLeft);
  settings.height = ini.ReadInteger(kSettingSection, "Height", settings.height);
  settings.width = ini.ReadInteger(kSettingSection, "Width", settings.width);
  settings.windowState = ini.ReadInteger(kSettingSection, "WindowState", settings.windowState);
  settings.isTray = ini.ReadBool(kSettingSection, "IsTray", settings.isTray);
  return settings;
}

bool SaveWindowSettings(CIniFile &ini, const SWindowSettings &settings) {
  CIniUpdate update(ini);
  ini.WriteInteger(kSettingSection, "WindowState", settings.windowState == 2 ? 2 : 0);
  ini.WriteBool(kSettingSection, "IsTray", settings.isTray);
  ini.WriteInteger(kSettingSection, "Top", settings.top);
  ini.WriteInteger(kSettingSection, "Left", settings.left);
  ini.WriteInteger(kSettingSection, "Height", settings.height);
  ini.WriteInteger(kSettingSection, "Width", settings.width);
  return update.Commit();
}

const char *ToolbarPrefix(EToolbar eToolbar) {
  switch (eToolbar) {
    case EToolbar::kMenu: return "Menu";
    case EToolbar::kStandard: return "Standard";
    case EToolbar::kTools: return "Tools";
  }
  return "Menu";
}

SToolbarSettings LoadToolbarSettings(const CIniFile &ini, EToolbar eToolbar) {
  SToolbarSettings defaults;
  int iMinimumWidth = 0;
  switch (eToolbar) {
    case EToolbar::kMenu: defaults = {11, 2, 220, 21, false, true}; iMinimumWidth = 220; break;
    case EToolbar::kStandard: defaults = {237, 2, 162, 22, false, true}; break;
    case EToolbar::kTools: defaults = {413, 2, 177, 22, false, true}; iMinimumWidth = 177; break;
  }
  const std::string sPrefix = ToolbarPrefix(eToolbar);
  SToolbarSettings settings;
  settings.left = ini.ReadInteger(kToolbarsSection, sPrefix + " Left", defaults.left);
  settings.top = ini.ReadInteger(kToolbarsSection, sPrefix + " Top", defaults.top);
  settings.width = std::max(ini.ReadInteger(kToolbarsSection, sPrefix + " Width", defaults.width), iMinimumWidth);
  settings.height = ini.ReadInteger(kToolbarsSection, sPrefix + " Height", defaults.height);
  settings.floating = ini.ReadBool(kToolbarsSection, sPrefix + " Float", defaults.floating);
  settings.visible = ini.ReadBool(kToolbarsSection, sPrefix + " Visible", defaults.visible);
  return settings;
}

bool SaveToolbarSettings(CIniFile &ini, EToolbar eToolbar, const SToolbarSettings &settings) {
  const std::string sPrefix = ToolbarPrefix(eToolbar);
  CIniUpdate update(ini);
  ini.WriteInteger(kToolbarsSection, sPrefix + " Left", settings.left);
  ini.WriteInteger(kToolbarsSection, sPrefix + " Top", settings.top);
  ini.WriteInteger(kToolbarsSection, sPrefix + " Width", settings.width);
  ini.WriteInteger(kToolbarsSection, sPrefix + " Height", settings.height);
  ini.WriteBool(kToolbarsSection, sPrefix + " Float", settings.floating);
  ini.WriteBool(kToolbarsSection, sPrefix + " Visible", settings.visible);
  return update.Commit();
}

SKeySettings LoadKeySettings(const CIniFile &ini) {
  return {ini.ReadString(kSettingSection, "Default Key", ""), ini.ReadString(kSettingSection, "Internal Key", "")};
}

int ReadSilentAlarm(const CIniFile &ini) {
  const int iMinutes = ini.ReadInteger(kSettingSection, kSilentAlarmKey, 0);
  return iMinutes > 0 && iMinutes <= kMaxSilentAlarm ? iMinutes : 0;
}

bool WriteSilentAlarm(CIniFile &ini, int iMinutes) { return ini.WriteInteger(kSettingSection, kSilentAlarmKey, iMinutes); }

}  // namespace qel
