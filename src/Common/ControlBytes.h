// Control bytes (0x00-0x1F and 0x7F) in texts that come from a unit or an
// operator. Wherever such a text goes into a line of text (an export, a
// window, a trace), each control byte is written as one blank: it can then
// neither end the line, start a new one, add a column nor carry a NUL, and
// the text keeps its length. The stored records keep the exact bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

constexpr bool IsControlByte(char c) noexcept {
  const auto uiByte = static_cast<unsigned char>(c);
  return uiByte < 0x20 || uiByte == 0x7F;
}

// Replaces each control byte of the uiLength bytes at pText by a blank.
void BlankControlBytes(char *pText, std::size_t uiLength) noexcept;

// The text with each control byte replaced by a blank.
std::string WithoutControlBytes(std::string_view text);

}  // namespace qel
