#include "extract/ExportFilter.h"

namespace qel {

const std::array<const char *, kConnectionTypeCount> kConnectionTypeKeys = {
    "Transparent", "VtoC", "CtoV", "CtoC", "Data", "Cluster", "No routing", "CtoVtoC", "VtoH",
    "HtoV",        "Other", "VtoI", "ItoV", "ItoI", "ItoC",   "CtoI",       "CtoH",    "HtoC",
    "DtoV",        "DtoC", "DtoI", "DtoH", "VtoD", "CtoD",    "ItoD",       "HtoD",    "ItoH",
    "HtoI",        "HtoH", "DtoD", "StoV", "StoC", "StoI",    "StoH",       "StoD",    "VtoS",
    "CtoS",        "ItoS", "HtoS", "DtoS", "StoS", "AtoV",    "AtoC",       "AtoI",    "AtoH",
    "AtoD",        "AtoS", "VtoA", "CtoA", "ItoA", "HtoA",    "DtoA",       "StoA",    "AtoA"};

const std::array<const char *, kDirectionCount> kDirectionKeys = {"Output", "Input", "Transit", "Local",
                                                                  "Other"};

const std::array<const char *, kCallResultCount> kCallResultKeys = {"Failed", "Good", "Other"};

void ExportFilter::SetConnectionType(int iCode, bool bOn) noexcept {
  if (iCode < 0 || iCode >= kConnectionTypeCount) return;
  const auto uiByte = static_cast<std::size_t>(iCode) / 8;
  const auto uiBit = static_cast<uint8_t>(1u << (iCode % 8));
  connectionTypes[uiByte] = static_cast<uint8_t>(bOn ? connectionTypes[uiByte] | uiBit
                                                     : connectionTypes[uiByte] & ~uiBit);
}

void ExportFilter::SetCallResult(int iCode, bool bOn) noexcept {
  if (iCode < 0 || iCode >= kCallResultCount) return;
  const auto uiBit = static_cast<uint8_t>(1u << iCode);
  callResults = static_cast<uint8_t>(bOn ? callResults | uiBit : callResults & ~uiBit);
}

void ExportFilter::SetDirection(int iCode, bool bOn) noexcept {
  if (iCode < 0 || iCode >= kDirectionCount) return;
  const auto uiBit = static_cast<uint8_t>(1u << iCode);
  directions = static_cast<uint8_t>(bOn ? directions | uiBit : directions & ~uiBit);
}

}  // namespace qel
