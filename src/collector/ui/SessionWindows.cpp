#include "collector/ui/SessionWindows.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

#include "collector/ui/DataForm.h"
#include "collector/ui/DockForm.h"
#include "collector/ui/EventForm.h"
#include "platform/IniFile.h"

namespace qel {

namespace {

QRect ToQRect(const SScreenRect &rect) { return QRect(rect.x, rect.y, rect.width, rect.height); }
SScreenRect ToScreenRect(const QRect &rect) { return SScreenRect{rect.x(), rect.y(), rect.width(), rect.height()}; }

QString Latin1(const std::string &sText) { return QString::fromLatin1(sText.data(), static_cast<qsizetype>(sText.size())); }

}  // namespace

CSessionWindows::CSessionWindows(CIniFile &ini, QWidget *pMainWindow, QObject *pParent)
    : QObject(pParent), m_ini(ini), m_pMainWindow(pMainWindow), m_pColumns(std::make_unique<CCallEventColumns>()) {}

CSessionWindows::~CSessionWindows() {
  m_bSyncing = true;  // no window reports back while everything goes
  for (auto &[id, pHost] : m_hosts) {
    if (pHost) pHost->SetDissolving();
  }
  // Forms first (they may be pages of hosts), then the hosts.
  for (auto &[id, pForm] : m_forms) delete pForm.data();
  for (auto &[id, pHost] : m_hosts) delete pHost.data();
}

// ---- settings and layout ----

void CSessionWindows::ApplySettings(const SGeneralSettings &settings) {
  const bool bEventsChanged = settings.maximalEvents != m_settings.maximalEvents;
  const bool bRowsChanged = settings.maximalCallEvents != m_settings.maximalCallEvents;
  m_settings = settings;
  for (auto &[pKey, entry] : m_connections) {
    if (bEventsChanged && entry.pEvent) entry.pEvent->SetMaximalEvents(settings.maximalEvents);
    if (bRowsChanged && entry.pData) entry.pData->SetMaximalRows(settings.maximalCallEvents);
  }
}

void CSessionWindows::LoadCallEventColumns() {
  const QFontMetrics metrics(QApplication::font("QTableView"));
  // A header section needs its caption, the style's margin on either side and its borders.
  const QFontMetrics headerMetrics(QApplication::font("QHeaderView"));
  const int iHeaderRoom = 2 * QApplication::style()->pixelMetric(QStyle::PM_HeaderMargin) + 4;
  const SCallEventSettings settings = ReadCallEventSettings(
      m_ini,
      [&metrics](const char *pSample) { return pSample ? metrics.horizontalAdvance(QString::fromLatin1(pSample)) : 0; },
      [&headerMetrics, iHeaderRoom](const char *pCaption) {
        return pCaption ? headerMetrics.horizontalAdvance(QString::fromLatin1(pCaption)) + iHeaderRoom : 0;
      });
  m_viewSize.Load(settings.height, settings.width);
  m_pColumns->SetLayout(settings.layout);
}

bool CSessionWindows::SaveCallEventColumns() {
  const bool bOk = WriteCallEventSettings(m_ini, m_pColumns->Layout(), m_viewSize.Size());
  if (bOk) emit CallEventColumnsSaved();
  return bOk;
}

void CSessionWindows::ColumnsChosen() { SaveCallEventColumns(); }

// ---- connections ----

void CSessionWindows::SetConnectionOrder(const std::vector<const TClientConnection *> &order) {
  m_listOrder.assign(order.begin(), order.end());
  UpdatePlaces();
}

void CSessionWindows::RenameConnection(const TClientConnection &connection) { Rename(&connection, connection.Name()); }
void CSessionWindows::ForgetConnection(const TClientConnection &connection) { Forget(&connection); }

void CSessionWindows::SessionTraceLine(const TClientConnection &connection, const std::string &sLine) {
  AddTraceLine(&connection, connection.Name(), sLine);
}

void CSessionWindows::ReceivedRecord(const TClientConnection &connection, const SimpleRecord &record) {
  AddCallRecord(&connection, connection.Name(), record);
}

void CSessionWindows::ShowSessionTrace(const TClientConnection &connection) {
  ShowWindow(&connection, connection.Name(), EDockClass::kEventForm);
}

void CSessionWindows::ShowCallEvents(const TClientConnection &connection) {
  ShowWindow(&connection, connection.Name(), EDockClass::kDataForm);
}

CSessionWindows::SConnectionWindows &CSessionWindows::Entry(Key pKey, const std::string &sName) {
  auto it = m_connections.find(pKey);
  if (it == m_connections.end()) {
    it = m_connections.emplace(pKey, SConnectionWindows{}).first;
    it->second.sName = sName;
    m_creationOrder.push_back(pKey);
  }
  return it->second;
}

std::vector<CSessionWindows::Key> CSessionWindows::OrderedKeys() const {
  std::vector<Key> keys;
  for (Key pKey : m_listOrder) {
    if (m_connections.count(pKey)) keys.push_back(pKey);
  }
  for (Key pKey : m_creationOrder) {
    if (std::find(keys.begin(), keys.end(), pKey) == keys.end() && m_connections.count(pKey)) keys.push_back(pKey);
  }
  return keys;
}

void CSessionWindows::UpdatePlaces() {
  const std::vector<Key> keys = OrderedKeys();
  for (const auto &[id, pKey] : m_formKeys) {
    const auto it = std::find(keys.begin(), keys.end(), pKey);
    m_layout.SetConnectionPlace(id, static_cast<int>(it - keys.begin()));
  }
}

void CSessionWindows::Register(TDockableForm &form, Key pKey) {
  const int iId = m_layout.AddWindow(form.DockClass(), 0, ToScreenRect(form.geometry()));
  form.SetLayoutId(iId);
  m_forms[iId] = &form;
  m_formKeys[iId] = pKey;
  UpdatePlaces();
}

TEventForm *CSessionWindows::EventForm(Key pKey, const std::string &sName) {
  SConnectionWindows &entry = Entry(pKey, sName);
  if (!entry.pEvent) {
    auto *pForm = new TEventForm(*this, m_settings.maximalEvents, m_pMainWindow);
    pForm->setWindowTitle(Latin1(entry.sName + " - session trace"));
    const SViewSize size = m_viewSize.AtCreation(TEventForm::kDesignedWidth);
    pForm->SetApplyingSize(true);
    pForm->resize(size.width, size.height);
    pForm->SetApplyingSize(false);
    entry.pEvent = pForm;
    Register(*pForm, pKey);
  }
  return entry.pEvent;
}

TDataForm *CSessionWindows::DataForm(Key pKey, const std::string &sName) {
  SConnectionWindows &entry = Entry(pKey, sName);
  if (!entry.pData) {
    auto *pForm = new TDataForm(*this, *m_pColumns, m_settings.maximalCallEvents, m_pMainWindow);
    pForm->setWindowTitle(Latin1(entry.sName + " - call events"));
    // The designed width of a call events window is the width of its shown columns.
    const SViewSize size = m_viewSize.AtCreation(pForm->ContentWidth());
    pForm->SetApplyingSize(true);
    pForm->resize(size.width, size.height);
    pForm->SetApplyingSize(false);
    entry.pData = pForm;
    Register(*pForm, pKey);
  }
  return entry.pData;
}

TEventForm *CSessionWindows::FindEventForm(Key pKey) const {
  const auto it = m_connections.find(pKey);
  return it == m_connections.end() ? nullptr : it->second.pEvent.data();
}

TDataForm *CSessionWindows::FindDataForm(Key pKey) const {
  const auto it = m_connections.find(pKey);
  return it == m_connections.end() ? nullptr : it->second.pData.data();
}

std::vector<TDockForm *> CSessionWindows::Hosts() const {
  std::vector<TDockForm *> hosts;
  for (const auto &[id, pHost] : m_hosts) {
    if (pHost && m_layout.HostAlive(id)) hosts.push_back(pHost);
  }
  return hosts;
}

void CSessionWindows::AddTraceLine(Key pKey, const std::string &sName, const std::string &sLine) {
  EventForm(pKey, sName)->AddTraceLine(sLine);
}

void CSessionWindows::AddCallRecord(Key pKey, const std::string &sName, const SimpleRecord &record) {
  DataForm(pKey, sName)->AddCallRecord(record);
}

void CSessionWindows::Rename(Key pKey, const std::string &sName) {
  const auto it = m_connections.find(pKey);
  if (it == m_connections.end()) return;
  it->second.sName = sName;
  if (it->second.pEvent) it->second.pEvent->setWindowTitle(Latin1(sName + " - session trace"));
  if (it->second.pData) it->second.pData->setWindowTitle(Latin1(sName + " - call events"));
}

void CSessionWindows::Forget(Key pKey) {
  const auto it = m_connections.find(pKey);
  if (it == m_connections.end()) return;
  RefreshFrames();
  std::vector<TDockableForm *> forms;
  if (it->second.pEvent) forms.push_back(it->second.pEvent);
  if (it->second.pData) forms.push_back(it->second.pData);
  for (TDockableForm *pForm : forms) m_layout.RemoveWindow(pForm->LayoutId());
  Sync();
  for (TDockableForm *pForm : forms) {
    m_forms.erase(pForm->LayoutId());
    m_formKeys.erase(pForm->LayoutId());
    pForm->hide();
    pForm->deleteLater();
  }
  m_connections.erase(it);
  m_creationOrder.erase(std::remove(m_creationOrder.begin(), m_creationOrder.end(), pKey), m_creationOrder.end());
  m_listOrder.erase(std::remove(m_listOrder.begin(), m_listOrder.end(), pKey), m_listOrder.end());
  UpdatePlaces();
}

// ---- showing and placing ----

QRect CSessionWindows::WorkArea() const {
  if (!m_workArea.isEmpty()) return m_workArea;
  const QScreen *pScreen = m_pMainWindow ? m_pMainWindow->screen() : QGuiApplication::primaryScreen();
  if (!pScreen) return QRect(0, 0, 1024, 768);
  QRect area = pScreen->availableGeometry();
  if (area.isEmpty()) area = pScreen->geometry().adjusted(50, 50, -50, -50);
  return area;
}

void CSessionWindows::ShowWindow(Key pKey, const std::string &sName, EDockClass eClass) {
  TDockableForm *pForm = nullptr;
  if (eClass == EDockClass::kDataForm) {
    pForm = DataForm(pKey, sName);
  } else {
    pForm = EventForm(pKey, sName);
  }
  RefreshFrames();
  const int iId = pForm->LayoutId();
  if (!m_layout.Window(iId).shown && pForm->FirstShow()) {
    pForm->ClearFirstShow();
    m_layout.SetFrame(iId, FitAndCentre(m_viewSize.Size(), ToScreenRect(WorkArea())));
  }
  m_layout.Show(iId);
  Sync();
  Focus(*pForm);
}

void CSessionWindows::Focus(TDockableForm &form) {
  if (TDockForm *pHost = HostWidgetOf(&form)) {
    pHost->PageControl()->setCurrentWidget(&form);
    pHost->raise();
    pHost->activateWindow();
    form.setFocus();
  } else if (form.isVisible()) {
    form.raise();
    form.activateWindow();
  }
}

TDockForm *CSessionWindows::HostWidgetOf(const QWidget *pForm) const {
  for (QWidget *p = pForm ? pForm->parentWidget() : nullptr; p; p = p->parentWidget()) {
    if (auto *pHost = qobject_cast<TDockForm *>(p)) return pHost;
  }
  return nullptr;
}

TDockableForm *CSessionWindows::FormOfId(int iLayoutId) const {
  const auto it = m_forms.find(iLayoutId);
  return it == m_forms.end() ? nullptr : it->second.data();
}

TDockForm *CSessionWindows::HostOfId(int iLayoutId) const {
  const auto it = m_hosts.find(iLayoutId);
  return it == m_hosts.end() ? nullptr : it->second.data();
}

void CSessionWindows::RefreshFrames() {
  for (const auto &[id, pForm] : m_forms) {
    if (pForm && pForm->isWindow() && pForm->isVisible()) m_layout.SetFrame(id, ToScreenRect(pForm->geometry()));
  }
  for (const auto &[id, pHost] : m_hosts) {
    if (pHost && m_layout.HostAlive(id) && pHost->isVisible()) m_layout.SetHostFrame(id, ToScreenRect(pHost->geometry()));
  }
}

void CSessionWindows::Sync() {
  m_bSyncing = true;
  // New hosts.
  for (int iHost : m_layout.LiveHosts()) {
    if (HostOfId(iHost)) continue;
    auto *pHost = new TDockForm(*this, m_pMainWindow);
    pHost->SetLayoutId(iHost);
    pHost->SetApplyingSize(true);
    pHost->setGeometry(ToQRect(m_layout.Host(iHost).frame));
    pHost->SetApplyingSize(false);
    m_hosts[iHost] = pHost;
  }
  // Pages in page order.
  for (int iHost : m_layout.LiveHosts()) {
    TDockForm *pHost = HostOfId(iHost);
    const CDockLayout::SHost &host = m_layout.Host(iHost);
    for (std::size_t i = 0; i < host.pages.size(); ++i) {
      TDockableForm *pForm = FormOfId(host.pages[i]);
      if (!pForm) continue;
      TDockForm *pCurrent = HostWidgetOf(pForm);
      if (pCurrent != pHost || pHost->PageControl()->indexOf(pForm) != static_cast<int>(i)) {
        if (pCurrent) pCurrent->RemovePage(pForm);
        pHost->InsertPage(static_cast<int>(i), pForm);
      }
      pForm->SetDocked(true);
    }
    pHost->PageControl()->setCurrentIndex(host.activePage);
    if (!pHost->isVisible()) pHost->show();
  }
  // Floating windows.
  for (const auto &[id, pForm] : m_forms) {
    if (!pForm) continue;
    const CDockLayout::SWindow &window = m_layout.Window(id);
    if (window.host != CDockLayout::kNone && window.alive) continue;
    if (TDockForm *pCurrent = HostWidgetOf(pForm)) {
      pCurrent->RemovePage(pForm);
      pForm->setParent(m_pMainWindow, Qt::Tool);
    }
    pForm->SetDocked(false);
    pForm->SetApplyingSize(true);
    if (window.frame.width > 0 && window.frame.height > 0) pForm->setGeometry(ToQRect(window.frame));
    pForm->setVisible(window.shown && window.alive);
    pForm->SetApplyingSize(false);
  }
  // Hosts that went.
  for (auto it = m_hosts.begin(); it != m_hosts.end();) {
    if (!m_layout.HostAlive(it->first) || !it->second) {
      if (TDockForm *pHost = it->second) {
        pHost->SetDissolving();
        pHost->hide();
        pHost->deleteLater();
      }
      it = m_hosts.erase(it);
    } else {
      ++it;
    }
  }
  m_bSyncing = false;
}

// ---- docking ----

QWidget *CSessionWindows::WidgetOfDragId(quint64 uiId) const {
  for (const auto &[id, pForm] : m_forms) {
    if (pForm && pForm->DragId() == uiId) return pForm;
  }
  for (const auto &[id, pHost] : m_hosts) {
    if (pHost && pHost->DragId() == uiId) return pHost;
  }
  return nullptr;
}

void CSessionWindows::NoteDrop(quint64 uiDraggedId, QWidget *pTarget) {
  m_pending.uiDragged = uiDraggedId;
  m_pending.pTarget = pTarget;
}

void CSessionWindows::FinishDrag(quint64 uiDraggedId, bool bDropped, const QPoint &globalPos) {
  // The drag's own event loop and the handler that started it end first.
  QTimer::singleShot(0, this, [this, uiDraggedId, bDropped, globalPos] { RunDrop(uiDraggedId, bDropped, globalPos); });
}

void CSessionWindows::RunDrop(quint64 uiDragged, bool bDropped, QPoint globalPos) {
  SPendingDrop pending = m_pending;
  m_pending = SPendingDrop{};
  QWidget *pSource = WidgetOfDragId(uiDragged);
  if (!pSource) return;
  RefreshFrames();
  auto *pSourceForm = qobject_cast<TDockableForm *>(pSource);
  auto *pSourceHost = qobject_cast<TDockForm *>(pSource);
  if (bDropped && pending.uiDragged == uiDragged && pending.pTarget) {
    auto *pTargetForm = qobject_cast<TDockableForm *>(pending.pTarget.data());
    auto *pTargetHost = qobject_cast<TDockForm *>(pending.pTarget.data());
    if (pSourceHost && pTargetHost) {
      m_layout.DropHostOntoHost(pSourceHost->LayoutId(), pTargetHost->LayoutId());
    } else if (pSourceForm && pTargetHost) {
      m_layout.DropOntoHost(pSourceForm->LayoutId(), pTargetHost->LayoutId());
    } else if (pSourceForm && pTargetForm) {
      m_layout.DropOntoWindow(pSourceForm->LayoutId(), pTargetForm->LayoutId(), m_viewSize.Size());
    }
    Sync();
    if (pSourceForm) Focus(*pSourceForm);
    return;
  }
  if (bDropped) return;
  // Dropped where nothing docks: a page floats there, a floating window or host moves there.
  const QPoint topLeft = globalPos - QPoint(20, 8);
  if (pSourceForm && pSourceForm->IsDocked()) {
    m_layout.Undock(pSourceForm->LayoutId(),
                    SScreenRect{topLeft.x(), topLeft.y(), m_viewSize.Width(), m_viewSize.Height()});
    Sync();
    Focus(*pSourceForm);
  } else {
    pSource->move(topLeft);
  }
}

void CSessionWindows::DockByKeyboard(TDockableForm &form) {
  if (form.IsDocked()) return;
  RefreshFrames();
  m_layout.Hide(form.LayoutId());
  m_layout.Show(form.LayoutId());
  Sync();
  Focus(form);
}

void CSessionWindows::UndockByKeyboard(TDockableForm &form) {
  TDockForm *pHost = HostWidgetOf(&form);
  if (!pHost) return;
  RefreshFrames();
  const QRect frame = pHost->geometry();
  m_layout.Undock(form.LayoutId(), SScreenRect{frame.x() + 30, frame.y() + 30, m_viewSize.Width(), m_viewSize.Height()});
  Sync();
  Focus(form);
}

void CSessionWindows::HideForm(TDockableForm &form) {
  RefreshFrames();
  m_layout.Hide(form.LayoutId());
  Sync();
}

void CSessionWindows::HostClosed(TDockForm &host) {
  RefreshFrames();
  m_layout.CloseHost(host.LayoutId());
  Sync();
}

void CSessionWindows::HostPageChanged(TDockForm &host, int iIndex) {
  if (m_bSyncing || !m_layout.HostAlive(host.LayoutId())) return;
  m_layout.SetActivePage(host.LayoutId(), iIndex);
}

void CSessionWindows::CloseAll() {
  RefreshFrames();
  for (int iHost : m_layout.LiveHosts()) m_layout.CloseHost(iHost);
  for (const auto &[id, pForm] : m_forms) {
    if (pForm) m_layout.Hide(id);
  }
  Sync();
}

void CSessionWindows::ViewResized(QWidget &source, const QSize &size) {
  if (m_bSyncing) return;
  if (!m_viewSize.Set(SViewSize{size.width(), size.height()})) return;
  const SViewSize common = m_viewSize.Size();
  for (const auto &[id, pForm] : m_forms) {
    if (!pForm) continue;
    SScreenRect frame = m_layout.Window(id).frame;
    frame.width = common.width;
    frame.height = common.height;
    m_layout.SetFrame(id, frame);
    if (pForm == &source || pForm->IsDocked()) continue;
    pForm->SetApplyingSize(true);
    pForm->resize(common.width, common.height);
    pForm->SetApplyingSize(false);
  }
  for (const auto &[id, pHost] : m_hosts) {
    if (!pHost || pHost == &source) continue;
    pHost->SetApplyingSize(true);
    pHost->resize(common.width, common.height);
    pHost->SetApplyingSize(false);
  }
}

// ---- messages and help ----

void CSessionWindows::Help(const QString &sTopic) const {
  if (m_helpHandler) m_helpHandler(sTopic);
}

bool CSessionWindows::Message(int iNumber, std::initializer_list<CMessageArg> args, bool bAsk) {
  if (m_pReporter) return ReportCollectorMessage(m_pReporter, iNumber, args, false, true, bAsk);
  const QString sText = Latin1(FormatCollectorMessage(iNumber, args));
  QApplication::beep();
  QWidget *pParent = QApplication::activeWindow() ? QApplication::activeWindow() : m_pMainWindow;
  if (bAsk) {
    return QMessageBox::question(pParent, QApplication::applicationName(), sText, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  }
  QMessageBox::information(pParent, QApplication::applicationName(), sText);
  return true;
}

void CSessionWindows::FileError(const std::string &sPath, const std::string &sError) {
  QApplication::beep();
  QWidget *pParent = QApplication::activeWindow() ? QApplication::activeWindow() : m_pMainWindow;
  QMessageBox::critical(pParent, QApplication::applicationName(),
                        QStringLiteral("Cannot create file \"%1\". %2").arg(QString::fromLocal8Bit(sPath.c_str()),
                                                                          QString::fromLocal8Bit(sError.c_str())));
}

}  // namespace qel
