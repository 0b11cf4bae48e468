// The operating system's text for an error number.
#pragma once

#include <string>

namespace qel {

// strerror_r's text for iErrorNumber, for example "No space left on device".
std::string SystemErrorText(int iErrorNumber);

}  // namespace qel
