#include "collector/Messages.h"


namespace qel {

namespace {

struct SMessageEntry {
  int iNumber;
  const char *pText;
};

// The numbered string table of the Collector.
constexpr SMessageEntry kMessages[] = {
    {1, "Add QEL to list"},
    {2, "Change connection parameters"},
    {5, "TCP port of remote computer must be a number in the range 1-65535!"},
    {6, "Enough memory!"},
    {7, "Are you sure to remove this connection?\r\nName: %s\r\nIP address: %s\r\nPort: %d"},
    {8, "No connection selected!"},
    {9, "Cannot change IP address or port on opened connection.\r\nClose it?"},
    {13, "Minimum key length is 8 characters!"},
    {15, "Cannot open (create) \"Simple.dat\" or \"Transaction.dat\"!"},
    {16, "Specified file\r\n\"%s\"\r\nexists! Overwrite?"},
    {17, "Maximum session trace events must be a number in the range 10-32000!"},
    {18, "Password can contain these chars only:\r\n"
         "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\r\n"
         "a-z, A-Z, 0-9"},
    {19, "Maximum call events must be a number in the range 10-32767!"},
    {21, "Load last saved QEL entries?\r\nAll opened connections stay without changes!"},
    {22, "You must select at least one column!"},
    {23, "Cannot open file\r\n\"%s\"\r\nwith help!"},
    {24, "Cannot change tab position to left or to right when \"Multiline\" is not selected!"},
    {25, "Name of remote QEL must be filled and must not exceed %d chars."},
    {26, "You must specify an IP address or a host name for remote QEL!"},
    {28, "Time of autosave is incorrect.\r\nIt must have form hh%smm!"},
    {29, "You must select at least one day of week."},
    {30, "Selected day of month is incorrect.\r\nIt must be a number from 1 to 31!"},
    {31, "Some months have less than %d days.\r\n"
         "Therefore autosave will be set to the last day of the month for these months."},
    {32, "Do you really want to perform autosave now?"},
    {33, "Save cannot be executed now because file\r\n%s already exists!"},
    {35, "Cannot convert 'Simple.dat' file to newer version!"},
    {36, "QEL name must not be duplicated!"},
    {37, "Specified connection\r\nIP address: %s\r\nTCP port: %d\r\nexists! Cannot create the same connection!"},
    {38, "Cannot rename file %s to %s"},
    {39, "Autosave start - save to %s"},
    {40, "Autosave ends"},
    {41, "File %s was renamed to %s"},
    {42, "'Simple.dat' is of version %d.%d and needs to be converted to version %d.%d. Proceed?\n"
         "Answering NO will terminate the program."},
    {43, "Conversion - 'Simple.dat' file doesn't exist!"},
    {44, "Conversion - Cannot create temporary file!"},
    {45, "Conversion - Cannot open 'Simple.dat' file!"},
    {46, "Conversion - Error occured during conversion!"},
    {47, "Conversion - Cannot rename temporary file to 'Simple.dat'!"},
    {48, "'Simple.dat' file version mismatch.\n"
         "Conversion from version %d.%d to version %d.%d not possible!"},
};

}  // namespace

const char *CollectorMessageText(int iNumber) noexcept {
  for (const SMessageEntry &entry : kMessages) {
    if (entry.iNumber == iNumber) return entry.pText;
  }
  return nullptr;
}

std::string CMessageArg::Text() const {
  if (m_bIsText) return m_sText;
  return std::to_string(m_iValue);
}

std::string FormatMessageText(const char *pFormat, std::initializer_list<CMessageArg> args) {
  std::string sResult;
  if (pFormat == nullptr) return sResult;
  auto next = args.begin();
  for (const char *p = pFormat; *p != '\0'; ++p) {
    if (*p != '%') {
      sResult += *p;
      continue;
    }
    const char cConversion = p[1];
    if (cConversion == '%') {
      sResult += '%';
      ++p;
    } else if (cConversion == 's' || cConversion == 'd') {
      if (next != args.end()) {
        sResult += next->Text();
        ++next;
      }
      ++p;
    } else {
      sResult += '%';  // not a conversion: kept as it stands
    }
  }
  return sResult;
}

std::string FormatCollectorMessage(int iNumber, std::initializer_list<CMessageArg> args) {
  const char *pText = CollectorMessageText(iNumber);
  if (pText == nullptr) return std::string();
  return FormatMessageText(pText, args);
}

bool ReportCollectorMessage(CMessageReporter *pReporter, int iNumber,
                            std::initializer_list<CMessageArg> args, bool bLog, bool bShow, bool bAsk) {
  if (pReporter == nullptr) return true;
  SCollectorMessage message;
  message.iNumber = iNumber;
  message.sText = FormatCollectorMessage(iNumber, args);
  message.bLog = bLog;
  message.bShow = bShow;
  message.bAsk = bAsk && bShow;
  return pReporter->ReportMessage(message);
}

bool ReportCollectorText(CMessageReporter *pReporter, int iNumber, std::string sText, bool bLog, bool bShow,
                         bool bRecovery) {
  if (pReporter == nullptr) return true;
  SCollectorMessage message;
  message.iNumber = iNumber;
  message.sText = std::move(sText);
  message.bLog = bLog;
  message.bShow = bShow;
  message.bRecovery = bRecovery;
  return pReporter->ReportMessage(message);
}

}  // namespace qel
