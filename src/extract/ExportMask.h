// An export mask: the fields to write (indexes into the export field table,
// in output order, no duplicates), the record switches, the text format and
// the title flag; and its mask file (".msk", an ini file).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "Common/ExportFields.h"
#include "extract/ExportFilter.h"

namespace qel {

constexpr int kFormatFixed = 0;   // "Text format - fixed length", Fixed
constexpr int kFormatTabs = 1;    // "Text format - tabs separate", Csv

// The longest mask file that is read: far above any real mask (111 fields and
// the switches take a few kilobytes).
constexpr std::size_t kMaskFileLimit = 1024 * 1024;

class CExportMask {
 public:
  CExportMask() = default;

  // The default mask: no fields; every connection-type switch but "CtoVtoC",
  // every direction and result switch on; title on; format 0.
  void ResetMask();

  const std::vector<int> &Fields() const noexcept { return m_Fields; }
  // Appends a field index 0..110 not yet selected; false otherwise.
  bool AddField(int iIndex);
  void ClearFields() noexcept { m_Fields.clear(); }
  void SetFields(const std::vector<int> &fields);   // keeps the valid, first occurrences
  bool IsSelected(int iIndex) const noexcept;
  // The fields of the table that are not selected, in table order.
  std::vector<int> AvailableFields() const;

  bool ConnectionType(int iCode) const noexcept;
  void SetConnectionType(int iCode, bool bOn) noexcept;
  bool Direction(int iCode) const noexcept;
  void SetDirection(int iCode, bool bOn) noexcept;
  bool CallResult(int iCode) const noexcept;
  void SetCallResult(int iCode, bool bOn) noexcept;

  int Format() const noexcept { return m_iFormat; }
  // A format outside 0 and 1 selects format 0.
  void SetFormat(int iFormat) noexcept { m_iFormat = (iFormat == kFormatTabs) ? kFormatTabs : kFormatFixed; }
  bool Title() const noexcept { return m_bTitle; }
  void SetTitle(bool bTitle) noexcept { m_bTitle = bTitle; }

  // The export filter of the switches.
  ExportFilter Filter() const noexcept;

  // Reads a mask file. The selected fields are emptied and then filled from
  // "Number items" and the keys "0", "1", ...; switches and "Title" default to
  // false, "Format" to 0. "CtoVtoC" is read only with bReadCtoVtoC (the
  // background extraction); otherwise its switch is off. Any regular file of
  // at most kMaskFileLimit bytes that can be read is accepted; false when the
  // file is missing, cannot be read, is not a regular file or is longer (the
  // mask is then the empty one, which exports nothing).
  bool LoadMask(const std::string &asPath, bool bReadCtoVtoC = false);

  // Reads a mask file as LoadMask does and says what keeps it from running an
  // export: one text per problem, each to follow "Mask file "<path>" " (see
  // MaskProblemLine). Empty when the mask can run an export. A mask that
  // cannot be read, is no mask at all (none of its sections), selects no
  // field, or whose connection-type, direction or call-result switches are
  // all off would export nothing: running an export with it is refused. The
  // export dialog may still load such a mask for editing.
  std::vector<std::string> LoadMaskForExport(const std::string &asPath, bool bReadCtoVtoC = false);

  // What keeps this mask (already loaded or built) from running an export:
  // the field and switch problems of LoadMaskForExport.
  std::vector<std::string> ExportProblems() const;

  // Writes the mask file: the sections "Exported items", "Connection type",
  // "Direction" and "Call result" are erased and written anew ("CtoVtoC" is
  // not written), then "Format" and "Title" of "Save format". False when the
  // file could not be written.
  bool SaveMask(const std::string &asPath) const;

  bool operator==(const CExportMask &) const = default;

 private:
  // The reading of LoadMask; the facts the checks of LoadMaskForExport need.
  struct SFileFacts {
    bool bRead = false;
    bool bAnyMaskSection = false;
    bool bNumberItems = false;   // "Number items" is present and a number
    int iNumberItems = -1;
  };
  SFileFacts Load(const std::string &asPath, bool bReadCtoVtoC);

  std::vector<int> m_Fields;
  std::array<bool, kConnectionTypeCount> m_ConnectionTypes{};
  std::array<bool, kDirectionCount> m_Directions{};
  std::array<bool, kCallResultCount> m_CallResults{};
  int m_iFormat = kFormatFixed;
  bool m_bTitle = false;
};

// Mask file section and key names.
inline constexpr const char *kSectionExportedItems = "Exported items";
inline constexpr const char *kKeyNumberItems = "Number items";
inline constexpr const char *kSectionConnectionType = "Connection type";
inline constexpr const char *kSectionDirection = "Direction";
inline constexpr const char *kSectionCallResult = "Call result";
inline constexpr const char *kSectionSaveFormat = "Save format";
inline constexpr const char *kKeyFormat = "Format";
inline constexpr const char *kKeyTitle = "Title";

// The problem of a mask file that is missing or cannot be read.
inline constexpr const char *kMaskUnreadableText = "doesn't exist or it is damaged!";

// A line for "Error.log" about the mask: "Cmdline: error! Mask file "<path>"
// <problem>" on the command line, "Autosave: mask file "<path>" <problem>"
// for the autoextract.
std::string MaskProblemLine(const std::string &asMask, bool bCommandLine, const std::string &asProblem);

}  // namespace qel
