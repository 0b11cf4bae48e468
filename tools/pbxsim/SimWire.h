// The call event bodies that the simulated unit puts into its "Mode message"s.
#pragma once

#include <cstdint>
#include <vector>

#include "Common/SimpleRecord.h"

namespace qel::pbxsim {

// The body of a call event (event kind byte, then the IEs) carrying the record
// in mode 1 (Simple) or 3 (Simple2k). False for any other mode.
bool EncodeEvent(const SimpleRecord &record, uint8_t uiMode, std::vector<uint8_t> &body);

// Removes every IE of the type from a body (event kind byte, then IEs with a
// one-byte length). A malformed tail is left as it is.
void RemoveIe(std::vector<uint8_t> &body, uint8_t uiType);

}  // namespace qel::pbxsim
