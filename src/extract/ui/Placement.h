// Placing the Extractor's dialogs over their windows.
#pragma once

class QWidget;

namespace qel::ui {

// Centres the dialog over the owner window (or, without a visible owner, over the work
// area of the primary screen), kept inside the screen's work area (CentredOver).
void CentreOver(QWidget *pDialog, const QWidget *pOwner);

}  // namespace qel::ui
