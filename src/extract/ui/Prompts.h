// Every message box, question and file dialog of the Extractor's windows goes
// through these functions, so that tests (and the scripted test runs of the
// program) can answer them instead of an operator.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace qel::ui {

enum class EMessage {
  kError,        // beeps, OK only
  kInformation,  // OK only
  kQuestion,     // Yes and No; the answer is true for Yes
};

enum class EFileDialog {
  kOpenFile,     // an existing file
  kSaveFile,     // a new or existing file; "path must exist"
  kFolder,       // an existing folder
};

enum class EExistingAnswer { kOverwrite, kAppend, kCancel };

struct PromptHandlers {
  // Shows the message; for a question the result is the answer.
  std::function<bool(QWidget *pParent, EMessage eKind, const QString &sText)> message;
  // The chosen path, empty when cancelled.
  std::function<QString(QWidget *pParent, EFileDialog eKind, const QString &sCaption, const QString &sFolder,
                        const QString &sFilter)>
      fileDialog;
  // TQuestDialog: the output file exists.
  std::function<EExistingAnswer(QWidget *pParent, const QString &sPath)> existingFile;
  // Opens a document in the desktop's viewer; false when that failed.
  std::function<bool(const QString &sUrl)> openUrl;
};

// Replaces the handlers (an empty member keeps the windowed one); returns the
// previous set. PromptHandlers{} restores the windows.
PromptHandlers SetPromptHandlers(PromptHandlers handlers);

// The system's bell (QApplication::beep).
void Beep();

// An error box beeps first (unless the caller beeped already).
bool ShowMessage(QWidget *pParent, EMessage eKind, const std::string &asText, bool bBeep = true);
inline void ErrorBox(QWidget *pParent, const std::string &asText) { ShowMessage(pParent, EMessage::kError, asText); }
inline bool AskYesNo(QWidget *pParent, const std::string &asText) {
  return ShowMessage(pParent, EMessage::kQuestion, asText);
}

// sFilter in the form "Text (*.a)|*.a|Other (*.b)|*.b".
QString AskFileName(QWidget *pParent, EFileDialog eKind, const QString &sCaption, const QString &sFolder,
                    const QString &sFilter);

EExistingAnswer AskExistingFile(QWidget *pParent, const QString &sPath);

// TQuestDialog, "Question": the output file exists; "Overwrite", "Append" and
// "Cancel" (the default and the Escape button).
std::unique_ptr<QMessageBox> MakeQuestDialog(QWidget *pParent, const QString &sPath);

bool OpenDocument(const QString &sUrl);

// Texts of the system (messages, paths: the file system's encoding) and Qt's
// strings. The field names of the export field table are Latin-1 ("µ"):
// FieldText.
inline QString ToQ(const std::string &asText) { return QString::fromLocal8Bit(asText.data(), static_cast<qsizetype>(asText.size())); }
inline std::string FromQ(const QString &sText) { return sText.toLocal8Bit().toStdString(); }
inline QString FieldText(const char *pText) { return QString::fromLatin1(pText); }
inline std::string FieldFromQ(const QString &sText) { return sText.toLatin1().toStdString(); }

}  // namespace qel::ui
