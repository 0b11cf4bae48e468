// The docking rules of the session trace windows, the call events windows and their
// tabbed hosts, as plain functions and a plain layout model that the windows follow:
// which dragged window is accepted where, the drop zones, where a newly shown window
// goes, how hosts are created, merged and dissolved, and the tab position commands.
#pragma once

#include <string_view>
#include <vector>

#include "collector/ui/ViewSize.h"

namespace qel {

// The classes that take part in docking, by their class names.
enum class EDockClass { kEventForm, kDataForm, kDockForm, kOther };
EDockClass DockClassOf(std::string_view className);  // "TEventForm", "TDataForm", "TDockForm"
const char *DockClassName(EDockClass eClass);

// The answer of a drag-over: accepted, and the drop zone shown (window coordinates).
struct SDropAnswer {
  bool accept = false;
  SScreenRect zone;
};
// The central rectangle: one fifth to four fifths of the width and the height.
SScreenRect CentralZone(int iWidth, int iHeight);
// A session trace or call events window of iWidth x iHeight with the mouse at (x, y):
// accepts a trace or call events window only while the mouse is more than one fifteenth
// of the width and height inside its edges; the zone is its central rectangle.
SDropAnswer FormDragOver(EDockClass eDragged, int iWidth, int iHeight, int x, int y);
// A tabbed host of iWidth x iHeight: accepts a trace or call events window anywhere (its
// central rectangle as zone) and another host (its active page's rectangle as zone).
SDropAnswer HostDragOver(EDockClass eDragged, int iWidth, int iHeight, SScreenRect activePage);
// The main window's toolbar area takes toolbars only.
bool ToolbarAreaAccepts(EDockClass eDragged);

// Tab position and multiple tab rows of a host.
enum class ETabPosition { kTop, kLeft, kBottom, kRight };
struct STabState {
  ETabPosition position = ETabPosition::kTop;
  bool multiline = false;
  bool operator==(const STabState &) const = default;
};
struct STabCommand {
  STabState state;
  bool refused = false;  // beep and message 24; the state is unchanged
};
// "Top", "Left", "Bottom", "Right": left and right always bring multiple rows.
STabCommand ChooseTabPosition(STabState state, ETabPosition ePosition);
// "Multiline": toggles, except while the tabs are at the left or the right (refused).
STabCommand ToggleMultiline(STabState state);

// The layout of every trace and call events window and every host. Windows and hosts are
// named by ids the model gives out; a window belongs to a connection, named by its place
// in the connection list (SetConnectionPlace).
class CDockLayout {
 public:
  using WindowId = int;
  using HostId = int;
  static constexpr int kNone = -1;

  struct SWindow {
    EDockClass eClass = EDockClass::kEventForm;
    int iConnectionPlace = 0;
    bool shown = false;
    HostId host = kNone;   // the host whose page it is, or kNone when floating
    SScreenRect frame;     // the frame while floating (the undocked frame while docked)
    bool alive = false;
  };
  struct SHost {
    SScreenRect frame;
    std::vector<WindowId> pages;  // in page order
    int activePage = 0;
    bool alive = false;
  };

  WindowId AddWindow(EDockClass eClass, int iConnectionPlace, SScreenRect frame);
  // Takes the window out (out of its host by the undocking rules first).
  void RemoveWindow(WindowId id);
  void SetConnectionPlace(WindowId id, int iPlace);
  void SetFrame(WindowId id, SScreenRect frame);     // a floating window moved or resized
  void SetHostFrame(HostId id, SScreenRect frame);

  // Shows the window at its place: into the host that the first connection (in list
  // order) with a docked call events window, else with a docked trace window, has; else
  // dropped onto the first shown floating call events window, else trace window, of
  // another window; else floating. A shown window that is an inactive page becomes the
  // active page. Returns the window's host (kNone: floating).
  HostId Show(WindowId id);
  void Hide(WindowId id);  // closing a form hides it (a page leaves its host first)

  // Drop of a window onto a floating or docked form: a new host at the target's place
  // (with the common size), the target its first page, the dropped window its second.
  // A target that is already a page gets the dropped window into its host.
  HostId DropOntoWindow(WindowId dragged, WindowId target, SViewSize commonSize);
  // Drop of a window onto a host: a page of it.
  void DropOntoHost(WindowId dragged, HostId host);
  // Drop of host G onto host H: every page of G, in its order, becomes a page of H; G goes.
  void DropHostOntoHost(HostId g, HostId h);
  // A page is dragged out of its host and floated at frame. When the host held two pages,
  // the other one is floated at the host's frame and the host goes.
  void Undock(WindowId page, SScreenRect frame);
  // The operator closed the host: each page is hidden and floated at the host's frame.
  void CloseHost(HostId id);

  const SWindow &Window(WindowId id) const { return m_windows[static_cast<std::size_t>(id)]; }
  const SHost &Host(HostId id) const { return m_hosts[static_cast<std::size_t>(id)]; }
  bool HostAlive(HostId id) const;
  std::vector<HostId> LiveHosts() const;
  void SetActivePage(HostId id, int iPage);

 private:
  HostId NewHost(SScreenRect frame);
  void AddPage(HostId host, WindowId id);
  void TakeOut(WindowId id);  // removes the page from its host (no dissolution)
  void DissolveIfSingle(HostId host, WindowId leaving);

  std::vector<SWindow> m_windows;
  std::vector<SHost> m_hosts;
};

}  // namespace qel
