#include "collector/ui/ViewSize.h"

#include <algorithm>

namespace qel {

void CCommonViewSize::Load(int iHeight, int iWidth) {
  m_size.height = std::max(iHeight, 0);
  m_size.width = std::max(iWidth, 0);
}

SViewSize CCommonViewSize::AtCreation(int iDesignedWidth) {
  if (!HeightKnown()) m_size.height = kDefaultHeight;
  if (!WidthKnown()) m_size.width = std::max(iDesignedWidth, 1);
  return m_size;
}

int CCommonViewSize::WidthAtShow(int iContentWidth) {
  if (!WidthKnown()) m_size.width = std::max(iContentWidth, 1);
  return m_size.width;
}

bool CCommonViewSize::Set(SViewSize size) {
  if (size.width <= 0 || size.height <= 0 || size == m_size) return false;
  m_size = size;
  return true;
}

SScreenRect FitAndCentre(SViewSize size, SScreenRect workArea) {
  SScreenRect frame;
  frame.width = std::min(size.width, workArea.width);
  frame.height = std::min(size.height, workArea.height);
  frame.x = workArea.x + (workArea.width - frame.width) / 2;
  frame.y = workArea.y + (workArea.height - frame.height) / 2;
  return frame;
}

}  // namespace qel
