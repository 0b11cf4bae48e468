// The Collector's help: the HTML manual "Collect.html" beside the program, opened in the
// desktop's browser, and the context help texts of the controls (QWhatsThis).
#pragma once

#include <QString>

#include <string>

class QWidget;

namespace qel::ui {

inline constexpr char kHelpFileName[] = "Collect.html";

// The manual beside the running program.
std::string HelpFilePath();
// Opens the manual (at an anchor when given); message 23 with the file name when it
// cannot be opened. The opener is replaceable for tests (true: opened).
bool OpenHelp(QWidget *pParent, const QString &sAnchor = QString());
using HelpOpener = bool (*)(const QString &sUrl);
HelpOpener SetHelpOpener(HelpOpener fnOpener);

// The product's name, version and copyright for the about box.
QString ProductName();
QString ProductVersion();
QString ProductCopyright();
void ShowAboutBox(QWidget *pParent);

}  // namespace qel::ui
