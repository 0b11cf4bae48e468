#include "Common/ControlBytes.h"

namespace qel {

void BlankControlBytes(char *pText, std::size_t uiLength) noexcept {
  for (std::size_t i = 0; i < uiLength; ++i) {
    if (IsControlByte(pText[i])) pText[i] = ' ';
  }
}

std::string WithoutControlBytes(std::string_view text) {
  std::string result(text);
  BlankControlBytes(result.data(), result.size());
  return result;
}

}  // namespace qel
