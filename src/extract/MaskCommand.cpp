#include "extract/MaskCommand.h"

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <string_view>

#include "Common/ExportFields.h"
#include "platform/File.h"
#include "platform/JournalPriority.h"
#include "platform/SystemError.h"

namespace qel {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string Trimmed(const std::string &asText) {
  const std::size_t uiFirst = asText.find_first_not_of(" \t");
  if (uiFirst == std::string::npos) return {};
  return asText.substr(uiFirst, asText.find_last_not_of(" \t") - uiFirst + 1);
}

// "a,b, c" -> {"a", "b", "c"}; an empty text is an empty list.
std::vector<std::string> SplitNames(const std::string &asList) {
  std::vector<std::string> names;
  if (Trimmed(asList).empty()) return names;
  std::size_t uiStart = 0;
  for (;;) {
    const std::size_t uiComma = asList.find(',', uiStart);
    names.push_back(Trimmed(asList.substr(uiStart, uiComma == std::string::npos ? std::string::npos : uiComma - uiStart)));
    if (uiComma == std::string::npos) break;
    uiStart = uiComma + 1;
  }
  return names;
}

std::string Joined(const std::vector<std::string> &names) {
  std::string asText;
  for (const std::string &asName : names) {
    if (!asText.empty()) asText += ", ";
    asText += asName;
  }
  return asText;
}

std::vector<std::string> NamesOf(const std::vector<SNamedCode> &table) {
  std::vector<std::string> names;
  for (const SNamedCode &entry : table) names.push_back(entry.asName);
  return names;
}

// The codes of a list of names of the table: false with the reason for an
// unknown name or a name given twice. A mask key ("Transparent", "Other")
// names its code as its caption does.
bool CodesOf(const std::string &asOption, const std::string &asList, const std::vector<SNamedCode> &table,
             const char *const *pKeys, std::vector<int> &codes, std::string &asError) {
  codes.clear();
  for (const std::string &asName : SplitNames(asList)) {
    int iCode = -1;
    for (const SNamedCode &entry : table) {
      if (EqualNoCase(asName, entry.asName) || EqualNoCase(asName, pKeys[entry.iCode])) iCode = entry.iCode;
    }
    if (iCode < 0) {
      asError = asOption + ": unknown name \"" + asName + "\"; the names are: " + Joined(NamesOf(table));
      return false;
    }
    if (std::find(codes.begin(), codes.end(), iCode) != codes.end()) {
      asError = asOption + ": \"" + asName + "\" is named twice";
      return false;
    }
    codes.push_back(iCode);
  }
  return true;
}

// The value of an option "--name VALUE" or "--name=VALUE" at arguments[i]:
// 1 taken (i advanced past a separate value), 0 not this option, -1 the value
// is missing.
int OptionValue(const std::vector<std::string> &arguments, std::size_t &i, const std::string &asOption,
                std::string &asValue) {
  const std::string &asArgument = arguments[i];
  if (asArgument == asOption) {
    if (i + 1 >= arguments.size()) return -1;
    asValue = arguments[++i];
    return 1;
  }
  if (asArgument.compare(0, asOption.size() + 1, asOption + "=") == 0) {
    asValue = asArgument.substr(asOption.size() + 1);
    return 1;
  }
  return 0;
}

bool HasOption(const std::vector<std::string> &arguments, const std::string &asOption) {
  return std::any_of(arguments.begin(), arguments.end(), [&](const std::string &asArgument) {
    return asArgument == asOption || asArgument.compare(0, asOption.size() + 1, asOption + "=") == 0;
  });
}

void ErrorLine(std::ostream &err, const std::string &asText) {
  err << WithPriority(EPriority::kError, "Extract: " + asText) << '\n';
  err.flush();
}

std::string RefusalText(int iError) {
  switch (iError) {
    case ELOOP: return "it is a symbolic link";
    case EISDIR: return "it is a directory";
    case EINVAL: return "it is not a regular file";
    case EMLINK: return "it has other names (hard links)";
    default: return SystemErrorText(iError);
  }
}

}  // namespace

bool IsMakeMaskCommand(const std::vector<std::string> &arguments) { return HasOption(arguments, kMakeMaskOption); }
bool IsShowMaskCommand(const std::vector<std::string> &arguments) { return HasOption(arguments, kShowMaskOption); }

std::vector<std::string> FieldNames() {
  std::vector<std::string> names;
  for (const ExportField &field : kExportFields) names.emplace_back(ColumnTitle(field.pDisplayName));
  return names;
}

std::vector<SNamedCode> ConnectionTypeNames() {
  std::vector<SNamedCode> names;
  for (int iCode = 0; iCode < kConnectionTypeCount; ++iCode) {
    if (iCode == kCtoVtoCCode) continue;
    const char *pCaption = kConnectionTypeKeys[static_cast<std::size_t>(iCode)];
    if (iCode == 0) pCaption = "Transp.";
    if (iCode == 6) pCaption = "NoRouting";
    if (iCode == 10) pCaption = "Unknown";
    names.push_back({pCaption, iCode});
  }
  return names;
}

std::vector<SNamedCode> DirectionNames() {
  return {{"Input", 1}, {"Output", 0}, {"Local", 3}, {"Transit", 2}, {"Unknown", 4}};
}

std::vector<SNamedCode> CallResultNames() { return {{"Good", 1}, {"Failed", 0}, {"Unknown", 2}}; }

bool ParseMakeMask(const std::vector<std::string> &arguments, std::string &asFile, CExportMask &mask,
                   std::string &asError) {
  mask.ResetMask();
  asFile.clear();
  bool bFile = false;
  bool bFields = false;
  const std::vector<std::string> fieldNames = FieldNames();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &asArgument = arguments[i];
    if (asArgument == "--titles" || asArgument == "--no-titles") {
      mask.SetTitle(asArgument == "--titles");
      continue;
    }
    std::string asValue;
    int iTaken = 0;
    const char *pOption = nullptr;
    for (const char *pName : {kMakeMaskOption, "--fields", "--direction", "--result", "--types", "--format"}) {
      iTaken = OptionValue(arguments, i, pName, asValue);
      if (iTaken != 0) {
        pOption = pName;
        break;
      }
    }
    if (iTaken < 0) {
      asError = std::string(pOption) + " needs a value";
      return false;
    }
    if (iTaken == 0) {
      asError = "unknown option \"" + asArgument + "\"; usage: Extract " + kMakeMaskUsage;
      return false;
    }
    const std::string asOption = pOption;
    if (asOption == kMakeMaskOption) {
      asFile = asValue;
      bFile = !asValue.empty();
    } else if (asOption == "--fields") {
      bFields = true;
      std::vector<int> fields;
      for (const std::string &asName : SplitNames(asValue)) {
        int iIndex = -1;
        for (std::size_t j = 0; j < fieldNames.size(); ++j) {
          if (EqualNoCase(asName, fieldNames[j])) iIndex = static_cast<int>(j);
        }
        if (iIndex < 0) {
          asError = "--fields: unknown field \"" + asName + "\"; the fields are: " + Joined(fieldNames);
          return false;
        }
        if (std::find(fields.begin(), fields.end(), iIndex) != fields.end()) {
          asError = "--fields: \"" + asName + "\" is named twice";
          return false;
        }
        fields.push_back(iIndex);
      }
      mask.SetFields(fields);
    } else if (asOption == "--direction" || asOption == "--result") {
      const bool bDirection = asOption == "--direction";
      std::vector<int> codes;
      if (!CodesOf(asOption, asValue, bDirection ? DirectionNames() : CallResultNames(),
                   bDirection ? kDirectionKeys.data() : kCallResultKeys.data(), codes, asError)) {
        return false;
      }
      const int iCount = bDirection ? kDirectionCount : kCallResultCount;
      for (int iCode = 0; iCode < iCount; ++iCode) {
        const bool bOn = std::find(codes.begin(), codes.end(), iCode) != codes.end();
        if (bDirection) {
          mask.SetDirection(iCode, bOn);
        } else {
          mask.SetCallResult(iCode, bOn);
        }
      }
    } else if (asOption == "--types") {
      std::vector<int> codes;
      if (EqualNoCase(Trimmed(asValue), "all")) {
        for (const SNamedCode &entry : ConnectionTypeNames()) codes.push_back(entry.iCode);
      } else if (!CodesOf(asOption, asValue, ConnectionTypeNames(), kConnectionTypeKeys.data(), codes, asError)) {
        return false;
      }
      for (int iCode = 0; iCode < kConnectionTypeCount; ++iCode) {
        mask.SetConnectionType(iCode, std::find(codes.begin(), codes.end(), iCode) != codes.end());
      }
    } else {   // --format
      const std::string asFormat = Trimmed(asValue);
      if (EqualNoCase(asFormat, "fixed")) {
        mask.SetFormat(kFormatFixed);
      } else if (EqualNoCase(asFormat, "tab")) {
        mask.SetFormat(kFormatTabs);
      } else {
        asError = "--format: unknown format \"" + asValue + "\"; the formats are: fixed, tab";
        return false;
      }
    }
  }
  if (!bFile) {
    asError = std::string("the mask file is missing; usage: Extract ") + kMakeMaskUsage;
    return false;
  }
  if (!bFields) {
    asError = std::string("--fields is missing; usage: Extract ") + kMakeMaskUsage;
    return false;
  }
  return true;
}

bool WriteMaskFile(const std::string &asPath, const CExportMask &mask, std::string &asError) {
  // The name is taken as the export's outputs are taken: never a symbolic
  // link, only a regular file of one name. The mask is written as the export
  // dialog's "Save mask" writes it: the new content replaces the file under
  // its name in one step, so nothing is ever written through a link planted
  // there meanwhile.
  if (const int iRefusal = OutputNameRefusal(asPath); iRefusal != 0) {
    asError = "cannot write the mask file \"" + asPath + "\": " + RefusalText(iRefusal);
    return false;
  }
  errno = 0;
  if (!mask.SaveMask(asPath)) {
    asError = "cannot write the mask file \"" + asPath + "\": " + SystemErrorText(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

std::string MaskInWords(const CExportMask &mask) {
  const auto onNames = [](const std::vector<SNamedCode> &table, auto isOn) {
    std::vector<std::string> names;
    for (const SNamedCode &entry : table) {
      if (isOn(entry.iCode)) names.push_back(entry.asName);
    }
    return names;
  };
  const auto listOrNone = [](const std::vector<std::string> &names, std::size_t uiAll) {
    if (names.empty()) return std::string("none");
    if (names.size() == uiAll) return Joined(names) + " (all)";
    return Joined(names);
  };
  std::vector<std::string> fields;
  for (int iIndex : mask.Fields()) fields.emplace_back(ColumnTitle(kExportFields[iIndex].pDisplayName));

  const std::vector<SNamedCode> types = ConnectionTypeNames();
  std::vector<std::string> typeNames = onNames(types, [&](int iCode) { return mask.ConnectionType(iCode); });
  std::string asTypes = typeNames.size() == types.size() ? std::string("all")
                        : typeNames.empty()             ? std::string("none")
                                                        : Joined(typeNames);
  if (mask.ConnectionType(kCtoVtoCCode)) asTypes += "; and CtoVtoC (read by the background extraction only)";

  std::string asText;
  asText += "Fields: " + (fields.empty() ? std::string("none") : Joined(fields)) + "\n";
  asText += "Connection types: " + asTypes + "\n";
  asText += "Directions: " +
            listOrNone(onNames(DirectionNames(), [&](int iCode) { return mask.Direction(iCode); }), kDirectionCount) +
            "\n";
  asText += "Call results: " +
            listOrNone(onNames(CallResultNames(), [&](int iCode) { return mask.CallResult(iCode); }),
                       kCallResultCount) +
            "\n";
  asText += mask.Format() == kFormatTabs ? "Format: tab (Text format - tabs separate)\n"
                                         : "Format: fixed (Text format - fixed length)\n";
  asText += std::string("Field titles: ") + (mask.Title() ? "yes" : "no") + "\n";
  return asText;
}

int MakeMaskCommand(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err) {
  try {
    std::string asFile;
    std::string asError;
    CExportMask mask;
    if (!ParseMakeMask(arguments, asFile, mask, asError)) {
      ErrorLine(err, asError);
      return 1;
    }
    // The same rule as every export run: a mask that would export nothing is
    // not written.
    const std::vector<std::string> problems = mask.ExportProblems();
    if (!problems.empty()) {
      for (const std::string &asProblem : problems) ErrorLine(err, "the mask " + asProblem + " It is not written.");
      return 1;
    }
    if (!WriteMaskFile(asFile, mask, asError)) {
      ErrorLine(err, asError);
      return 1;
    }
    out.flush();
    return 0;
  } catch (...) {
    ErrorLine(err, SystemErrorText(ENOMEM));
    return 2;
  }
}

int ShowMaskCommand(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err) {
  try {
    std::string asFile;
    bool bFile = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      std::string asValue;
      const int iTaken = OptionValue(arguments, i, kShowMaskOption, asValue);
      if (iTaken > 0 && !asValue.empty()) {
        asFile = asValue;
        bFile = true;
        continue;
      }
      if (iTaken == 0) {
        ErrorLine(err, "unknown option \"" + arguments[i] + "\"; usage: Extract " + kShowMaskUsage);
        return 1;
      }
    }
    if (!bFile) {
      ErrorLine(err, std::string("the mask file is missing; usage: Extract ") + kShowMaskUsage);
      return 1;
    }
    CExportMask mask;
    // As the background extraction reads it ("CtoVtoC" included).
    const std::vector<std::string> problems = mask.LoadMaskForExport(asFile, true);
    if (problems.empty() || problems.front() != kMaskUnreadableText) {
      out << "Mask file: " << asFile << '\n' << MaskInWords(mask);
      out.flush();
    }
    for (const std::string &asProblem : problems) {
      ErrorLine(err, "mask file \"" + asFile + "\" " + asProblem);
    }
    return problems.empty() ? 0 : 1;
  } catch (...) {
    ErrorLine(err, SystemErrorText(ENOMEM));
    return 2;
  }
}

}  // namespace qel
