// First form: the interface compiles; the windows follow.
#include "collector/ui/SessionWindows.h"

#include "platform/IniFile.h"

namespace qel {

CSessionWindows::CSessionWindows(CIniFile &ini, QWidget *pMainWindow, QObject *pParent)
    : QObject(pParent), m_ini(ini), m_pMainWindow(pMainWindow), m_pColumns(std::make_unique<CCallEventColumns>()) {}
CSessionWindows::~CSessionWindows() = default;
void CSessionWindows::ApplySettings(const SGeneralSettings &settings) { m_settings = settings; }
void CSessionWindows::LoadCallEventColumns() {
  const SCallEventSettings settings = ReadCallEventSettings(m_ini, [](const char *) { return 60; });
  m_viewSize.Load(settings.height, settings.width);
  m_pColumns->SetLayout(settings.layout);
}
bool CSessionWindows::SaveCallEventColumns() { return WriteCallEventSettings(m_ini, m_pColumns->Layout(), m_viewSize.Size()); }
void CSessionWindows::SetConnectionOrder(const std::vector<const TClientConnection *> &) {}
void CSessionWindows::RenameConnection(const TClientConnection &) {}
void CSessionWindows::ForgetConnection(const TClientConnection &) {}
void CSessionWindows::SessionTraceLine(const TClientConnection &, const std::string &) {}
void CSessionWindows::ReceivedRecord(const TClientConnection &, const SimpleRecord &) {}
void CSessionWindows::ShowSessionTrace(const TClientConnection &) {}
void CSessionWindows::ShowCallEvents(const TClientConnection &) {}
void CSessionWindows::CloseAll() {}

}  // namespace qel
