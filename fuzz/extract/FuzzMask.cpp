// Mask loading from arbitrary text. Checks: nothing crashes; the loaded mask
// holds only valid, distinct field indexes and format 0 or 1; a mask taken
// for a background run selects a field and some record; saving it and
// loading it again gives the same mask.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "extract/BackgroundSave.h"
#include "extract/ExportMask.h"
#include "support/ScratchFolder.h"

namespace {

const std::filesystem::path &Folder() {
  static const std::filesystem::path folder = qel::fuzz::ScratchFolder("mask");
  return folder;
}

void Check(const qel::CExportMask &mask) {
  std::set<int> seen;
  for (int iIndex : mask.Fields()) {
    if (iIndex < 0 || iIndex >= qel::kExportFieldCount || !seen.insert(iIndex).second) std::abort();
  }
  if (mask.Format() != 0 && mask.Format() != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uiSize) {
  const std::string input = (Folder() / "input.msk").string();
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(pData), static_cast<std::streamsize>(uiSize));
  }
  qel::CExportMask dialog;
  dialog.LoadMask(input, false);
  Check(dialog);
  if (dialog.ConnectionType(qel::kCtoVtoCCode)) std::abort();
  const qel::MaskFilter background = qel::LoadMaskFilter(input);
  if (background.fields != dialog.Fields() || background.iFormat != dialog.Format()) std::abort();
  // A mask the background extraction runs selects a field and some record.
  if (background.bLoaded && background.problems.empty()) {
    if (background.fields.empty() || background.filter.callResults == 0 || background.filter.directions == 0) {
      std::abort();
    }
    bool bAnyType = false;
    for (int iCode = 0; iCode < qel::kConnectionTypeCount; ++iCode) bAnyType |= background.filter.AcceptsConnectionType(iCode);
    if (!bAnyType) std::abort();
  }

  const std::string copy = (Folder() / "copy.msk").string();
  std::filesystem::remove(copy);
  if (dialog.SaveMask(copy)) {
    qel::CExportMask again;
    again.LoadMask(copy, false);
    if (!(again == dialog)) std::abort();
  }
  return 0;
}
