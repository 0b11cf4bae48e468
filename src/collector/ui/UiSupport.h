// What every window of the Collector shares: the texts between the system's single-byte
// strings and Qt, and the message boxes. Every box goes through one replaceable function,
// so that tests answer the boxes instead of an operator.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QRect;
class QToolBar;
class QWidget;

namespace qel::ui {

// The application title, also the caption of the message boxes.
inline constexpr char kApplicationTitle[] = "QEL accounting collector";

inline QString Latin1(const std::string &sText) { return QString::fromLatin1(sText.data(), static_cast<qsizetype>(sText.size())); }
inline std::string FromLatin1(const QString &sText) { return sText.toLatin1().toStdString(); }

enum class EBoxIcon { Information, Error, Question };

// One box: its icon, caption, text (CR LF already turned into line feeds), the button
// captions, the default button and the button that Escape chooses.
struct SBoxRequest {
  EBoxIcon eIcon = EBoxIcon::Information;
  QString sCaption;
  QString sText;
  QStringList buttons;
  int iDefault = 0;
  int iEscape = 0;
};

// The function that shows a box and returns the index of the chosen button.
using BoxFunction = std::function<int(QWidget *pParent, const SBoxRequest &request)>;
// Tests replace the boxes; an empty function restores the real ones. The previous function
// is returned.
BoxFunction SetBoxFunction(BoxFunction fn);
int ShowBox(QWidget *pParent, const SBoxRequest &request);

// The system's boxes. An error box beeps; a question offers Yes and No (true: Yes).
void ErrorBox(QWidget *pParent, const std::string &sText);
void InformationBox(QWidget *pParent, const std::string &sText);
bool QuestionBox(QWidget *pParent, const std::string &sText);

// A text of the message table for a box: CR LF and lone CR become line feeds.
QString BoxText(const std::string &sText);

// Centres a dialog over its owner, kept inside the screen's work area (CentredOver).
void CentreOver(QWidget *pDialog, const QWidget *pOwner);

// The save-file dialog (requiring an existing folder); empty when cancelled. Replaceable
// for tests like the boxes.
using SaveFileFunction = std::function<QString(QWidget *pParent, const QString &sTitle, const QString &sFilter)>;
SaveFileFunction SetSaveFileFunction(SaveFileFunction fn);
QString AskSaveFileName(QWidget *pParent, const QString &sTitle, const QString &sFilter);

// Floats a toolbar of a main window at the rectangle, as dragging it out would; it stays
// the main window's toolbar and can be docked again with the mouse.
void FloatToolbar(QToolBar *pToolbar, const QRect &rect);

}  // namespace qel::ui
