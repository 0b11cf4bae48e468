#include "SimWire.h"

#include "collector/link/CallEventEncoder.h"

namespace qel::pbxsim {

bool EncodeEvent(const SimpleRecord &record, uint8_t uiMode, std::vector<uint8_t> &body) {
  body = EncodeCallEvent(record, uiMode);
  return !body.empty();
}

void RemoveIe(std::vector<uint8_t> &body, uint8_t uiType) {
  std::size_t uiOffset = 1;  // behind the event kind byte
  while (uiOffset + 2 <= body.size()) {
    std::size_t uiSize = 2 + std::size_t{body[uiOffset + 1]};
    if (uiOffset + uiSize > body.size()) break;
    if (body[uiOffset] == uiType) {
      body.erase(body.begin() + static_cast<std::ptrdiff_t>(uiOffset),
                 body.begin() + static_cast<std::ptrdiff_t>(uiOffset + uiSize));
    } else {
      uiOffset += uiSize;
    }
  }
}

}  // namespace qel::pbxsim
