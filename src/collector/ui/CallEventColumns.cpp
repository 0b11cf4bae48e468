#include "collector/ui/CallEventColumns.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "Common/ExportFields.h"
#include "Common/SimpleRecord.h"
#include "platform/IniFile.h"

namespace qel {

const SCallEventColumn kCallEventColumns[kCallEventColumnCount] = {
    {"Result", "Call result, Good or Failed", "Failed_"},  // 0
    {"Disc date/time", "Disconnect date/time", "99.99.9999 99:99:99_"},  // 1
    {"Duration", "Call duration in seconds", "1234_"},  // 2
    {"CGI", "Incoming calling number", "12345678901234_"},  // 3
    {"CDO", "Outgoing called number", "12345678901234_"},  // 4
    {"Direction", "Call direction", "Unknown_"},  // 5
    {"Type", "Connection type", "Transparent_"},  // 6
    {"POI", "Input port", "999_"},  // 7
    {"SR", "Source cluster identifier", "12345678_"},  // 8
    {"POO", "Output port", "999_"},  // 9
    {"DS", "Destination cluster identifier", "12345678_"},  // 10
    {"Disc date/time GMT", "Disconnect date/time GMT", nullptr},  // 11
    {"Start date/time", "Start date/time", nullptr},  // 12
    {"End date/time", "End date/time", nullptr},  // 13
    {"Start date/time GMT", "Start date/time GMT", nullptr},  // 14
    {"End date/time GMT", "End date/time GMT", nullptr},  // 15
    {"CDI", "Incoming called number", nullptr},  // 16
    {"SGI", "Incoming calling subaddress", nullptr},  // 17
    {"SDI", "Incoming called subaddress", nullptr},  // 18
    {"CGO", "Outgoing calling number", nullptr},  // 19
    {"SGO", "Outgoing calling subaddres", nullptr},  // 20
    {"SDO", "Outgoing called subaddress", nullptr},  // 21
    {"RGI", "Incoming redirecting number", nullptr},  // 22
    {"RGO", "Outgoing redirecting number", nullptr},  // 23
    {"Bearer", "Bearer capability", nullptr},  // 24
    {"Bearer decoded", "Bearer capability, ITU Q.931 decoded", nullptr},  // 25
    {"Disc cause", "Disconnection cause", nullptr},  // 26
    {"Disc cause decoded", "Disconnection cause, ITU Q.850 decoded", nullptr},  // 27
    {"Disc direction", "Disconnect direction", nullptr},  // 28
    {"Last state", "Last attained state", nullptr},  // 29
    {"Lost", "Number of lost events", nullptr},  // 30
    {"In port type", "Input port type", nullptr},  // 31
    {"Out port type", "Output port type", nullptr},  // 32
    {"In port class", "Input port class", nullptr},  // 33
    {"Out port class", "Output port class", nullptr},  // 34
    {"Voice codec", "Voice codec, bitrate and bandwidth", nullptr},  // 35
    {"Fax mode", "Fax mode during call", nullptr},  // 36
    {"Fax codec", "Fax codec, bitrate and bandwidth", nullptr},  // 37
    {"Data mode", "Data mode during call", nullptr},  // 38
    {"Data codec", "Data codec, bitrate and bandwidth", nullptr},  // 39
    {"BW", "Reserved bandwidth", nullptr},  // 40
    {"SC", "Silence suppression", nullptr},  // 41
    {"In user", "User name on calling side", nullptr},  // 42
    {"Out user", "User name on called side", nullptr},  // 43
    {"In parent ID", "Incoming parent call identifier", nullptr},  // 44
    {"In Ext parent ID", "Incoming extended parent call identifier", nullptr},  // 45
    {"Out parent ID", "Outgoing parent call identifier", nullptr},  // 46
    {"Out Ext parent ID", "Outgoing extended parent call identifier", nullptr},  // 47
    {"Conn ID", "Connection identifier", nullptr},  // 48
    {"Ext connection ID", "Extended connection identifier", nullptr},  // 49
    {"TC", "Transcoded connection", nullptr},  // 50
    {"Voice codec TC", "Transcoded Voice codec, bitrate and bandwidth", nullptr},  // 51
    {"Fax mode TC", "Transcoded Fax during call", nullptr},  // 52
    {"Fax codec TC", "Transcoded Fax codec, bitrate and bandwidth", nullptr},  // 53
    {"Data mode TC", "Transcoded Data mode during call", nullptr},  // 54
    {"Data codec TC", "Transcoded Data codec, bitrate and bandwidth", nullptr},  // 55
    {"BW TC", "Transcoded reserved bandwidth", nullptr},  // 56
    {"SC TC", "Transcoded silence suppression", nullptr},  // 57
    {"V-Und local", "Voice underrun, local", nullptr},  // 58
    {"V-Ovr local", "Voice overrun, local", nullptr},  // 59
    {"FD-Und local", "Fax/Data underrun, local", nullptr},  // 60
    {"FD-Ovr local", "Fax/Data overrun, local", nullptr},  // 61
    {"V-DJ local", "Voice default jitter, local", nullptr},  // 62
    {"V-MJ local", "Voice maximal jitter, local", nullptr},  // 63
    {"V-TopJ local", "Voice top jitter, local", nullptr},  // 64
    {"V-AvgJ local", "Voice average jitter, local", nullptr},  // 65
    {"FD-DJ local", "Fax/Data default jitter, local", nullptr},  // 66
    {"FD-MJ local", "Fax/Data maximal jitter, local", nullptr},  // 67
    {"FD-TopJ local", "Fax/Data top jitter, local", nullptr},  // 68
    {"FD-AvgJ local", "Fax/Data average jitter, local", nullptr},  // 69
    {"FaxPg local", "Fax transferred pages, local", nullptr},  // 70
    {"V-Und remote", "Voice underrun, remote", nullptr},  // 71
    {"V-Ovr remote", "Voice overrun, remote", nullptr},  // 72
    {"FD-Und remote", "Fax/Data underrun, remote", nullptr},  // 73
    {"FD-Ovr remote", "Fax/Data overrun, remote", nullptr},  // 74
    {"V-DJ remote", "Voice default jitter, remote", nullptr},  // 75
    {"V-MJ remote", "Voice maximal jitter, remote", nullptr},  // 76
    {"V-TopJ remote", "Voice top jitter, remote", nullptr},  // 77
    {"V-AvgJ remote", "Voice average jitter, remote", nullptr},  // 78
    {"FD-DJ remote", "Fax/Data default jitter, remote", nullptr},  // 79
    {"FD-MJ remote", "Fax/Data maximal jitter, remote", nullptr},  // 80
    {"FD-TopJ remote", "Fax/Data top jitter, remote", nullptr},  // 81
    {"FD AvgJ remote", "Fax/Data average jitter, remote", nullptr},  // 82
    {"FaxPg remote", "Fax transferred pages, remote", nullptr},  // 83
    {"V-Und TC local", "Transcoded voice underrun, local", nullptr},  // 84
    {"V-Ovr TC local", "Transcoded voice overrun, local", nullptr},  // 85
    {"FD-Und TC local", "Transcoded Fax/Data underrun, local", nullptr},  // 86
    {"FD-Ovr TC local ", "Transcoded Fax/Data overrun, local", nullptr},  // 87
    {"V-DJ TC local", "Transcoded voice default jitter, local", nullptr},  // 88
    {"V-MJ TC local", "Transcoded voice maximal jitter, local", nullptr},  // 89
    {"V-TopJ TC local", "Transcoded voice top jitter, local", nullptr},  // 90
    {"V-AvgJ TC local", "Transcoded voice average jitter, local", nullptr},  // 91
    {"FD-DJ TC local", "Transcoded Fax/Data default jitter, local", nullptr},  // 92
    {"FD-MJ TC local", "Transcoded Fax/Data maximal jitter, local", nullptr},  // 93
    {"FD-TopJ TC local", "Transcoded Fax/Data top jitter, local", nullptr},  // 94
    {"FD-AvgJ TC local", "Transcoded Fax/Data average jitter, local", nullptr},  // 95
    {"FaxPg TC local", "Transcoded Fax transferred pages, local", nullptr},  // 96
    {"V-Und TC remote", "Transcoded voice underrun, remote", nullptr},  // 97
    {"V-Ovr TC remote", "Transcoded voice overrun, remote", nullptr},  // 98
    {"FD-Und TC remote", "Transcoded Fax/Data underrun, remote", nullptr},  // 99
    {"FD-Ovr TC remote", "Transcoded Fax/Data overrun, remote", nullptr},  // 100
    {"V-DJ TC remote", "Transcoded voice default jitter, remote", nullptr},  // 101
    {"V-MJ TC remote", "Transcoded voice maximal jitter, remote", nullptr},  // 102
    {"V-TopJ TC remote", "Transcoded voice top jitter, remote", nullptr},  // 103
    {"V-AvgJ TC remote", "Transcoded voice average jitter, remote", nullptr},  // 104
    {"FD-DJ TC remote", "Transcoded Fax/Data default jitter, remote", nullptr},  // 105
    {"FD-MJ TC remote", "Transcoded Fax/Data maximal jitter, remote", nullptr},  // 106
    {"FD-TopJ TC remote", "Transcoded Fax/Data top jitter, remote", nullptr},  // 107
    {"FD-AvgJ TC remote", "Transcoded Fax/Data average jitter, remote", nullptr},  // 108
    {"FaxPg TC remote", "Transcoded Fax transferred pages, remote", nullptr},  // 109
};

std::string CallEventCellText(const SimpleRecord &record, int iColumn, const DateTimeSeparators &separators) {
  if (iColumn < 0 || iColumn >= kCallEventColumnCount) return std::string();
  const int iField = iColumn + 1;
  FieldFormat format;
  format.finish = FieldFinish::kAsIs;
  format.bWithZones = false;
  format.separators = separators;
  char aLine[200] = {};
  std::size_t uiPosition = 0;
  if (!FormatField(aLine, sizeof aLine, uiPosition, format, iField, record, FieldWidthAt(iField))) {
    return std::string();
  }
  return std::string(aLine, uiPosition);
}

SColumnLayout SColumnLayout::Hidden() {
  SColumnLayout layout;
  layout.order.resize(kCallEventColumnCount);
  for (int i = 0; i < kCallEventColumnCount; ++i) layout.order[static_cast<std::size_t>(i)] = i;
  layout.widths.assign(kCallEventColumnCount, 0);
  return layout;
}

std::vector<int> SColumnLayout::WidthsInOrder() const {
  std::vector<int> result;
  result.reserve(order.size());
  for (int iColumn : order) result.push_back(widths[static_cast<std::size_t>(iColumn)]);
  return result;
}

SColumnLayout SColumnLayout::FromOrdered(const std::vector<int> &order, const std::vector<int> &widthsInOrder) {
  SColumnLayout layout;
  layout.order = order;
  layout.widths.assign(kCallEventColumnCount, 0);
  for (std::size_t i = 0; i < order.size() && i < widthsInOrder.size(); ++i) {
    if (order[i] >= 0 && order[i] < kCallEventColumnCount) layout.widths[static_cast<std::size_t>(order[i])] = widthsInOrder[i];
  }
  return layout;
}

bool SColumnLayout::IsValid() const {
  if (order.size() != kCallEventColumnCount || widths.size() != kCallEventColumnCount) return false;
  std::vector<bool> seen(kCallEventColumnCount, false);
  for (int iColumn : order) {
    if (iColumn < 0 || iColumn >= kCallEventColumnCount || seen[static_cast<std::size_t>(iColumn)]) return false;
    seen[static_cast<std::size_t>(iColumn)] = true;
  }
  return std::all_of(widths.begin(), widths.end(), [](int iWidth) { return iWidth >= 0; });
}

namespace {

// A decimal integer with an optional sign, the whole text.
bool ParseInteger(const std::string &sText, int &iValue) {
  if (sText.empty()) return false;
  const char *pBegin = sText.data();
  const char *pEnd = pBegin + sText.size();
  if (*pBegin == '+') ++pBegin;
  const auto result = std::from_chars(pBegin, pEnd, iValue);
  return result.ec == std::errc() && result.ptr == pEnd && pBegin != pEnd;
}

std::string Trimmed(const std::string &sText) {
  const auto first = sText.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const auto last = sText.find_last_not_of(" \t");
  return sText.substr(first, last - first + 1);
}

}  // namespace

SCallEventSettings ReadCallEventSettings(const CIniFile &ini, const std::function<int(const char *)> &sampleWidth,
                                         const std::function<int(const char *)> &captionWidth) {
  const CIniSnapshot snapshot = ini.ReadAll();
  SCallEventSettings settings;
  settings.height = snapshot.ReadInteger(kCallEventsSection, "Height", 0);
  settings.width = snapshot.ReadInteger(kCallEventsSection, "Width", 0);
  std::vector<bool> placed(kCallEventColumnCount, false);
  std::vector<int> widths(kCallEventColumnCount, 0);
  std::vector<int> order;
  for (int k = 0; k < kCallEventColumnCount; ++k) {
    const std::string sValue = snapshot.ReadString(kCallEventsSection, std::to_string(k), std::string());
    const auto comma = sValue.find(',');
    if (comma == std::string::npos) continue;
    int iIndex = 0;
    int iWidth = 0;
    if (!ParseInteger(Trimmed(sValue.substr(0, comma)), iIndex) || !ParseInteger(Trimmed(sValue.substr(comma + 1)), iWidth)) continue;
    if (iIndex < 0 || iIndex >= kCallEventColumnCount || placed[static_cast<std::size_t>(iIndex)] || iWidth < 0) continue;
    placed[static_cast<std::size_t>(iIndex)] = true;
    widths[static_cast<std::size_t>(iIndex)] = iWidth;
    order.push_back(iIndex);
  }
  settings.anyAccepted = !order.empty();
  for (int i = 0; i < kCallEventColumnCount; ++i) {
    if (!placed[static_cast<std::size_t>(i)]) order.push_back(i);
  }
  if (!settings.anyAccepted) {
    for (int i = 0; i < kSampledColumnCount; ++i) {
      const int iSample = (sampleWidth ? sampleWidth(kCallEventColumns[i].pSample) : 0) + 6;
      const int iCaption = captionWidth ? captionWidth(kCallEventColumns[i].pCaption) : 0;
      widths[static_cast<std::size_t>(i)] = std::max(iSample, iCaption);
    }
  }
  settings.layout.order = std::move(order);
  settings.layout.widths = std::move(widths);
  return settings;
}

bool WriteCallEventSettings(CIniFile &ini, const SColumnLayout &layout, SViewSize size) {
  CIniUpdate update(ini);
  bool bOk = ini.EraseSection(kCallEventsSection);
  bOk = ini.WriteInteger(kCallEventsSection, "Height", size.height) && bOk;
  bOk = ini.WriteInteger(kCallEventsSection, "Width", size.width) && bOk;
  int iKey = 0;
  for (int iColumn : layout.order) {
    if (iColumn < 0 || iColumn >= kCallEventColumnCount) continue;
    const int iWidth = layout.widths[static_cast<std::size_t>(iColumn)];
    if (iWidth <= 0) continue;
    bOk = ini.WriteString(kCallEventsSection, std::to_string(iKey++),
                          std::to_string(iColumn) + "," + std::to_string(iWidth)) && bOk;
  }
  return update.Commit() && bOk;
}

CCallEventColumns::CCallEventColumns() : m_layout(SColumnLayout::Hidden()) {}

void CCallEventColumns::Publish(const SColumnLayout &layout) {
  if (!layout.IsValid()) return;
  m_layout = layout;
  emit LayoutChanged();
}

void CCallEventColumns::SetLayout(const SColumnLayout &layout) {
  if (!layout.IsValid()) return;
  m_layout = layout;
  emit LayoutChanged();
}

}  // namespace qel
