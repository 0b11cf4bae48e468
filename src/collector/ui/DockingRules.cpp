#include "collector/ui/DockingRules.h"

#include <algorithm>

namespace qel {

EDockClass DockClassOf(std::string_view className) {
  if (className == "TEventForm") return EDockClass::kEventForm;
  if (className == "TDataForm") return EDockClass::kDataForm;
  if (className == "TDockForm") return EDockClass::kDockForm;
  return EDockClass::kOther;
}

const char *DockClassName(EDockClass eClass) {
  switch (eClass) {
    case EDockClass::kEventForm: return "TEventForm";
    case EDockClass::kDataForm: return "TDataForm";
    case EDockClass::kDockForm: return "TDockForm";
    case EDockClass::kOther: break;
  }
  return "";
}

namespace {
bool IsForm(EDockClass eClass) { return eClass == EDockClass::kEventForm || eClass == EDockClass::kDataForm; }
}  // namespace

SScreenRect CentralZone(int iWidth, int iHeight) {
  SScreenRect zone;
  zone.x = iWidth / 5;
  zone.y = iHeight / 5;
  zone.width = iWidth * 4 / 5 - zone.x;
  zone.height = iHeight * 4 / 5 - zone.y;
  return zone;
}

SDropAnswer FormDragOver(EDockClass eDragged, int iWidth, int iHeight, int x, int y) {
  SDropAnswer answer;
  if (!IsForm(eDragged) || iWidth <= 0 || iHeight <= 0) return answer;
  // More than one fifteenth inside each edge (compared without rounding).
  const bool bInside = x * 15 > iWidth && (iWidth - x) * 15 > iWidth && y * 15 > iHeight && (iHeight - y) * 15 > iHeight;
  if (!bInside) return answer;
  answer.accept = true;
  answer.zone = CentralZone(iWidth, iHeight);
  return answer;
}

SDropAnswer HostDragOver(EDockClass eDragged, int iWidth, int iHeight, SScreenRect activePage) {
  SDropAnswer answer;
  if (IsForm(eDragged)) {
    answer.accept = true;
    answer.zone = CentralZone(iWidth, iHeight);
  } else if (eDragged == EDockClass::kDockForm) {
    answer.accept = true;
    answer.zone = activePage;
  }
  return answer;
}

bool ToolbarAreaAccepts(EDockClass eDragged) { return eDragged == EDockClass::kOther; }

STabCommand ChooseTabPosition(STabState state, ETabPosition ePosition) {
  STabCommand result;
  result.state = state;
  result.state.position = ePosition;
  if (ePosition == ETabPosition::kLeft || ePosition == ETabPosition::kRight) result.state.multiline = true;
  return result;
}

STabCommand ToggleMultiline(STabState state) {
  STabCommand result;
  result.state = state;
  if (state.position == ETabPosition::kLeft || state.position == ETabPosition::kRight) {
    result.refused = true;
    return result;
  }
  result.state.multiline = !state.multiline;
  return result;
}

// ---- the layout model ----

CDockLayout::WindowId CDockLayout::AddWindow(EDockClass eClass, int iConnectionPlace, SScreenRect frame) {
  SWindow window;
  window.eClass = eClass;
  window.iConnectionPlace = iConnectionPlace;
  window.frame = frame;
  window.alive = true;
  m_windows.push_back(window);
  return static_cast<WindowId>(m_windows.size() - 1);
}

void CDockLayout::RemoveWindow(WindowId id) {
  if (!m_windows[static_cast<std::size_t>(id)].alive) return;
  Hide(id);
  m_windows[static_cast<std::size_t>(id)].alive = false;
}

void CDockLayout::SetConnectionPlace(WindowId id, int iPlace) { m_windows[static_cast<std::size_t>(id)].iConnectionPlace = iPlace; }
void CDockLayout::SetFrame(WindowId id, SScreenRect frame) { m_windows[static_cast<std::size_t>(id)].frame = frame; }
void CDockLayout::SetHostFrame(HostId id, SScreenRect frame) { m_hosts[static_cast<std::size_t>(id)].frame = frame; }

bool CDockLayout::HostAlive(HostId id) const {
  return id >= 0 && static_cast<std::size_t>(id) < m_hosts.size() && m_hosts[static_cast<std::size_t>(id)].alive;
}

std::vector<CDockLayout::HostId> CDockLayout::LiveHosts() const {
  std::vector<HostId> result;
  for (std::size_t i = 0; i < m_hosts.size(); ++i) {
    if (m_hosts[i].alive) result.push_back(static_cast<HostId>(i));
  }
  return result;
}

void CDockLayout::SetActivePage(HostId id, int iPage) {
  SHost &host = m_hosts[static_cast<std::size_t>(id)];
  if (iPage >= 0 && iPage < static_cast<int>(host.pages.size())) host.activePage = iPage;
}

CDockLayout::HostId CDockLayout::NewHost(SScreenRect frame) {
  SHost host;
  host.frame = frame;
  host.alive = true;
  m_hosts.push_back(host);
  return static_cast<HostId>(m_hosts.size() - 1);
}

void CDockLayout::AddPage(HostId hostId, WindowId id) {
  SWindow &window = m_windows[static_cast<std::size_t>(id)];
  if (window.host == hostId) return;
  if (window.host != kNone) TakeOut(id);
  SHost &host = m_hosts[static_cast<std::size_t>(hostId)];
  host.pages.push_back(id);
  host.activePage = static_cast<int>(host.pages.size()) - 1;
  window.host = hostId;
  window.shown = true;
}

void CDockLayout::TakeOut(WindowId id) {
  SWindow &window = m_windows[static_cast<std::size_t>(id)];
  if (window.host == kNone) return;
  SHost &host = m_hosts[static_cast<std::size_t>(window.host)];
  const auto it = std::find(host.pages.begin(), host.pages.end(), id);
  if (it != host.pages.end()) {
    const int iIndex = static_cast<int>(it - host.pages.begin());
    host.pages.erase(it);
    if (host.activePage > iIndex || host.activePage >= static_cast<int>(host.pages.size())) {
      host.activePage = std::max(0, host.activePage - 1);
    }
  }
  window.host = kNone;
}

void CDockLayout::DissolveIfSingle(HostId hostId, WindowId /*leaving*/) {
  SHost &host = m_hosts[static_cast<std::size_t>(hostId)];
  if (!host.alive) return;
  if (host.pages.size() == 1) {
    const WindowId other = host.pages.front();
    TakeOut(other);
    SWindow &window = m_windows[static_cast<std::size_t>(other)];
    window.frame = host.frame;
    window.shown = true;
  }
  if (host.pages.empty()) host.alive = false;
}

CDockLayout::HostId CDockLayout::Show(WindowId id) {
  SWindow &window = m_windows[static_cast<std::size_t>(id)];
  if (window.shown) {
    if (window.host != kNone) {
      SHost &host = m_hosts[static_cast<std::size_t>(window.host)];
      const auto it = std::find(host.pages.begin(), host.pages.end(), id);
      host.activePage = static_cast<int>(it - host.pages.begin());
    }
    return window.host;
  }
  window.shown = true;
  // Candidates in list order; within a connection its call events window first.
  auto candidates = [&](auto accept) -> WindowId {
    WindowId best = kNone;
    for (std::size_t i = 0; i < m_windows.size(); ++i) {
      const SWindow &other = m_windows[i];
      if (!other.alive || !other.shown || static_cast<WindowId>(i) == id || !accept(other)) continue;
      if (best == kNone) {
        best = static_cast<WindowId>(i);
        continue;
      }
      const SWindow &current = m_windows[static_cast<std::size_t>(best)];
      const bool bEarlier = other.iConnectionPlace < current.iConnectionPlace ||
                            (other.iConnectionPlace == current.iConnectionPlace &&
                             other.eClass == EDockClass::kDataForm && current.eClass != EDockClass::kDataForm);
      if (bEarlier) best = static_cast<WindowId>(i);
    }
    return best;
  };
  const WindowId docked = candidates([](const SWindow &other) { return other.host != kNone; });
  if (docked != kNone) {
    const HostId host = m_windows[static_cast<std::size_t>(docked)].host;
    AddPage(host, id);
    return host;
  }
  const WindowId floating = candidates([](const SWindow &other) { return other.host == kNone; });
  if (floating != kNone) {
    SViewSize size{m_windows[static_cast<std::size_t>(floating)].frame.width,
                   m_windows[static_cast<std::size_t>(floating)].frame.height};
    return DropOntoWindow(id, floating, size);
  }
  return kNone;
}

void CDockLayout::Hide(WindowId id) {
  SWindow &window = m_windows[static_cast<std::size_t>(id)];
  if (window.host != kNone) {
    const HostId host = window.host;
    const SScreenRect frame = m_hosts[static_cast<std::size_t>(host)].frame;
    TakeOut(id);
    window.frame.x = frame.x;
    window.frame.y = frame.y;
    DissolveIfSingle(host, id);
  }
  window.shown = false;
}

CDockLayout::HostId CDockLayout::DropOntoWindow(WindowId dragged, WindowId target, SViewSize commonSize) {
  if (dragged == target) return m_windows[static_cast<std::size_t>(dragged)].host;
  SWindow &targetWindow = m_windows[static_cast<std::size_t>(target)];
  if (targetWindow.host != kNone) {
    const HostId host = targetWindow.host;
    DropOntoHost(dragged, host);
    return host;
  }
  SScreenRect frame = targetWindow.frame;
  if (commonSize.width > 0 && commonSize.height > 0) {
    frame.width = commonSize.width;
    frame.height = commonSize.height;
  }
  const HostId host = NewHost(frame);
  AddPage(host, target);
  DropOntoHost(dragged, host);
  return host;
}

void CDockLayout::DropOntoHost(WindowId dragged, HostId hostId) {
  SWindow &window = m_windows[static_cast<std::size_t>(dragged)];
  if (window.host == hostId) return;
  const HostId former = window.host;
  AddPage(hostId, dragged);
  if (former != kNone) DissolveIfSingle(former, dragged);
}

void CDockLayout::DropHostOntoHost(HostId g, HostId h) {
  if (g == h || !HostAlive(g) || !HostAlive(h)) return;
  const std::vector<WindowId> pages = m_hosts[static_cast<std::size_t>(g)].pages;
  for (WindowId page : pages) AddPage(h, page);
  m_hosts[static_cast<std::size_t>(g)].alive = false;
}

void CDockLayout::Undock(WindowId page, SScreenRect frame) {
  SWindow &window = m_windows[static_cast<std::size_t>(page)];
  if (window.host == kNone) {
    window.frame = frame;
    return;
  }
  const HostId host = window.host;
  TakeOut(page);
  window.frame = frame;
  window.shown = true;
  DissolveIfSingle(host, page);
}

void CDockLayout::CloseHost(HostId id) {
  if (!HostAlive(id)) return;
  SHost &host = m_hosts[static_cast<std::size_t>(id)];
  const std::vector<WindowId> pages = host.pages;
  for (WindowId page : pages) {
    TakeOut(page);
    SWindow &window = m_windows[static_cast<std::size_t>(page)];
    window.frame.x = host.frame.x;
    window.frame.y = host.frame.y;
    window.shown = false;
  }
  host.alive = false;
}

}  // namespace qel
