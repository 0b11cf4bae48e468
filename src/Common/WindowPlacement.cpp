#include "Common/WindowPlacement.h"

#include <algorithm>
#include <cstdint>

namespace qel {

namespace {

// Floor division of a 64-bit value by 2.
int64_t Half(int64_t iValue) { return iValue >= 0 ? iValue / 2 : -((-iValue + 1) / 2); }

int Clamp(int64_t iValue) {
  return static_cast<int>(std::clamp<int64_t>(iValue, INT32_MIN, INT32_MAX));
}

}  // namespace

SWindowRect CentredOver(SWindowRect owner, int iWidth, int iHeight, SWindowRect workArea) {
  // 64-bit arithmetic: no rectangle from a window system can overflow it.
  const int64_t iW = std::max(iWidth, 0);
  const int64_t iH = std::max(iHeight, 0);
  int64_t x = static_cast<int64_t>(owner.x) + Half(static_cast<int64_t>(owner.width) - iW);
  int64_t y = static_cast<int64_t>(owner.y) + Half(static_cast<int64_t>(owner.height) - iH);
  if (workArea.width > 0 && workArea.height > 0) {
    x = std::min(x, static_cast<int64_t>(workArea.x) + workArea.width - iW);
    y = std::min(y, static_cast<int64_t>(workArea.y) + workArea.height - iH);
    x = std::max(x, static_cast<int64_t>(workArea.x));
    y = std::max(y, static_cast<int64_t>(workArea.y));
  }
  return SWindowRect{Clamp(x), Clamp(y), static_cast<int>(iW), static_cast<int>(iH)};
}

}  // namespace qel
