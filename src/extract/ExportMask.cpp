#include "extract/ExportMask.h"

#include <algorithm>

namespace qel {

void CExportMask::ResetMask() {
  m_Fields.clear();
  m_ConnectionTypes.fill(true);
  m_ConnectionTypes[kCtoVtoCCode] = false;
  m_Directions.fill(true);
  m_CallResults.fill(true);
  m_bTitle = true;
  m_iFormat = kFormatFixed;
}

bool CExportMask::IsSelected(int iIndex) const noexcept {
  return std::find(m_Fields.begin(), m_Fields.end(), iIndex) != m_Fields.end();
}

bool CExportMask::AddField(int iIndex) {
  if (iIndex < 0 || iIndex >= kExportFieldCount || IsSelected(iIndex)) return false;
  m_Fields.push_back(iIndex);
  return true;
}

void CExportMask::SetFields(const std::vector<int> &fields) {
  m_Fields.clear();
  for (int iIndex : fields) AddField(iIndex);
}

std::vector<int> CExportMask::AvailableFields() const {
  std::vector<int> available;
  for (int i = 0; i < kExportFieldCount; ++i) {
    if (!IsSelected(i)) available.push_back(i);
  }
  return available;
}

bool CExportMask::ConnectionType(int iCode) const noexcept {
  return iCode >= 0 && iCode < kConnectionTypeCount && m_ConnectionTypes[static_cast<std::size_t>(iCode)];
}
void CExportMask::SetConnectionType(int iCode, bool bOn) noexcept {
  if (iCode >= 0 && iCode < kConnectionTypeCount) m_ConnectionTypes[static_cast<std::size_t>(iCode)] = bOn;
}
bool CExportMask::Direction(int iCode) const noexcept {
  return iCode >= 0 && iCode < kDirectionCount && m_Directions[static_cast<std::size_t>(iCode)];
}
void CExportMask::SetDirection(int iCode, bool bOn) noexcept {
  if (iCode >= 0 && iCode < kDirectionCount) m_Directions[static_cast<std::size_t>(iCode)] = bOn;
}
bool CExportMask::CallResult(int iCode) const noexcept {
  return iCode >= 0 && iCode < kCallResultCount && m_CallResults[static_cast<std::size_t>(iCode)];
}
void CExportMask::SetCallResult(int iCode, bool bOn) noexcept {
  if (iCode >= 0 && iCode < kCallResultCount) m_CallResults[static_cast<std::size_t>(iCode)] = bOn;
}

ExportFilter CExportMask::Filter() const noexcept {
  ExportFilter filter;
  for (int i = 0; i < kConnectionTypeCount; ++i) filter.SetConnectionType(i, m_ConnectionTypes[static_cast<std::size_t>(i)]);
  for (int i = 0; i < kDirectionCount; ++i) filter.SetDirection(i, m_Directions[static_cast<std::size_t>(i)]);
  for (int i = 0; i < kCallResultCount; ++i) filter.SetCallResult(i, m_CallResults[static_cast<std::size_t>(i)]);
  return filter;
}

}  // namespace qel
