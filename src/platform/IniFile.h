// Ini files ("profile strings") with the semantics the programs rely on:
//
// - sections and keys are compared without regard to (ASCII) letter case;
// - a missing or unreadable value yields the caller's default; booleans are
//   written "1" / "0" and read as integers (non-zero is true); integers are
//   decimal;
// - every write reaches the file at once and atomically: the new content goes
//   to a temporary file in the same folder, is flushed to the disk and renamed
//   over the old file, so that a crash leaves either the old or the new file;
// - lines that a write does not touch stay exactly as they were (comments,
//   blank lines, order, unknown sections and keys, line endings).
//
// Every call reads the file afresh, so changes made by others between calls
// are seen. A batch (BeginUpdate / EndUpdate, or CIniUpdate) collects several
// writes in memory and stores them as one atomic replacement at its end.
//
// File layout: "[Section]" lines open a section; "Key=Value" lines inside a
// section are entries (key and value are trimmed of blanks and tabs when
// read); lines starting with ";" or "#" and any other lines are kept as they
// are and otherwise ignored. When a section or key occurs twice, the first
// occurrence counts.
//
// Names and values that cannot be stored in a line (a line break in any of
// them, an empty section or key name, a key that contains "=" or starts with
// "[" or ";", a section name that contains "]") are refused: the write returns
// false and changes nothing.
//
// All calls on all CIniFile objects of the process are serialised by one lock,
// so writes from several threads never lose each other's changes.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qel {

class CIniSnapshot;

class CIniFile {
 public:
  enum class EAccess {
    kDefault,    // a new file gets 0644; an existing one keeps its mode
    kOwnerOnly,  // the file is kept readable and writable by its owner only (0600)
  };

  enum class ELineEnds {
    kKeep,  // every line keeps its own; a new line takes the file's (LF in a new file)
    kCrLf,  // every line of the file is stored with CR LF
  };

  explicit CIniFile(std::string sPath, EAccess eAccess = EAccess::kDefault);
  ~CIniFile();
  CIniFile(const CIniFile &) = delete;
  CIniFile &operator=(const CIniFile &) = delete;

  const std::string &Path() const noexcept { return m_sPath; }
  // How the lines end when the file is stored (kKeep unless set).
  void SetLineEnds(ELineEnds eLineEnds) noexcept { m_eLineEnds = eLineEnds; }

  // Reading. A missing file, section or key, or a value that does not parse,
  // gives the default.
  std::string ReadString(const std::string &sSection, const std::string &sKey,
                         const std::string &sDefault) const;
  // Decimal with an optional sign; anything else (or out of range) is unreadable.
  int ReadInteger(const std::string &sSection, const std::string &sKey, int iDefault) const;
  // Read as an integer: non-zero is true.
  bool ReadBool(const std::string &sSection, const std::string &sKey, bool bDefault) const;

  bool SectionExists(const std::string &sSection) const;
  bool ValueExists(const std::string &sSection, const std::string &sKey) const;
  // Section names in file order (the spelling of their first occurrence).
  std::vector<std::string> ReadSections() const;
  // Key names of a section in file order (empty if the section is missing).
  std::vector<std::string> ReadSectionKeys(const std::string &sSection) const;

  // The whole file read once (or the open batch's content): a snapshot that
  // answers the reads above as this object would have answered them at this
  // moment, without reading the file again.
  CIniSnapshot ReadAll() const;

  // Writing. Each returns true when the change is in the file (or, inside a
  // batch, in the batch). A new key is added after the last entry of its
  // section; a new section is added at the end of the file.
  bool WriteString(const std::string &sSection, const std::string &sKey, const std::string &sValue);
  bool WriteInteger(const std::string &sSection, const std::string &sKey, int iValue);
  bool WriteBool(const std::string &sSection, const std::string &sKey, bool bValue);
  // Removes the key (every occurrence in the section). A missing key is success.
  bool EraseKey(const std::string &sSection, const std::string &sKey);
  // Removes the section with all its lines (every occurrence). A missing section is success.
  bool EraseSection(const std::string &sSection);

  // Batches nest; the outermost EndUpdate stores the collected changes and
  // returns whether that succeeded (true when nothing changed). A failed
  // store, or a write inside the batch that was refused, leaves the file as
  // it was before the batch.
  void BeginUpdate();
  bool EndUpdate();

  // The system's text for the last failure of a write on this object (empty
  // after a success).
  std::string LastErrorText() const;

 private:
  friend class CIniSnapshot;
  struct SDocument;
  template <typename Visitor>
  auto Inspect(Visitor visit) const;
  template <typename Change>
  bool Modify(Change change);
  bool Load(SDocument &document) const;   // reads the file (a missing file is an empty document)
  bool Store(const SDocument &document);  // atomic replacement

  std::string m_sPath;
  EAccess m_eAccess;
  ELineEnds m_eLineEnds = ELineEnds::kKeep;
  int m_iUpdateDepth = 0;
  bool m_bBatchChanged = false;
  bool m_bBatchFailed = false;
  std::unique_ptr<SDocument> m_pBatch;
  std::string m_sLastError;
};

// A read-only copy of an ini file taken at one moment, for callers that read
// many values at once (a mask file, for example): the same sections, keys,
// values, defaults and case-insensitive comparison as CIniFile's reads, with
// the file parsed once. Changes made to the file afterwards are not seen.
// A default-constructed snapshot is empty (every read gives its default), as
// is the snapshot of a missing or unreadable file.
class CIniSnapshot {
 public:
  CIniSnapshot();
  // Reads the file at sPath once (the same as CIniFile(sPath).ReadAll()).
  explicit CIniSnapshot(const std::string &sPath);
  // The snapshot of an ini file's text that the caller has read itself.
  static CIniSnapshot FromText(const std::string &sText);

  // False when the file exists but could not be read (all reads give defaults).
  bool IsLoaded() const noexcept;

  std::string ReadString(const std::string &sSection, const std::string &sKey,
                         const std::string &sDefault) const;
  int ReadInteger(const std::string &sSection, const std::string &sKey, int iDefault) const;
  bool ReadBool(const std::string &sSection, const std::string &sKey, bool bDefault) const;
  bool SectionExists(const std::string &sSection) const;
  bool ValueExists(const std::string &sSection, const std::string &sKey) const;
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSectionKeys(const std::string &sSection) const;

 private:
  friend class CIniFile;
  struct SIndex;
  static CIniSnapshot Build(const CIniFile::SDocument &document, bool bLoaded);
  const std::string *Find(const std::string &sSection, const std::string &sKey) const;

  std::shared_ptr<const SIndex> m_pIndex;
};

// RAII form of a batch: EndUpdate runs in the destructor unless Commit was called.
class CIniUpdate {
 public:
  explicit CIniUpdate(CIniFile &ini) : m_ini(ini) { m_ini.BeginUpdate(); }
  ~CIniUpdate() {
    if (!m_bDone) m_ini.EndUpdate();
  }
  CIniUpdate(const CIniUpdate &) = delete;
  CIniUpdate &operator=(const CIniUpdate &) = delete;
  // Ends the batch now and returns whether the changes were stored.
  bool Commit() {
    m_bDone = true;
    return m_ini.EndUpdate();
  }

 private:
  CIniFile &m_ini;
  bool m_bDone = false;
};

// The ini path of a program: its own path with the extension replaced by
// ".ini" ("/opt/qel/Collect" -> "/opt/qel/Collect.ini").
std::string IniPathForProgram(const std::string &sProgramPath);

}  // namespace qel
