// The docking rules and the common view size as plain functions: zones, accepted
// classes, placement of newly shown windows, host creation, merging and dissolution,
// the tab commands.
#include <gtest/gtest.h>

#include "collector/ui/DockingRules.h"
#include "collector/ui/ViewSize.h"

namespace qel {
namespace {

TEST(DockingRules, ClassNames) {
  EXPECT_EQ(DockClassOf("TEventForm"), EDockClass::kEventForm);
  EXPECT_EQ(DockClassOf("TDataForm"), EDockClass::kDataForm);
  EXPECT_EQ(DockClassOf("TDockForm"), EDockClass::kDockForm);
  EXPECT_EQ(DockClassOf("TMainForm"), EDockClass::kOther);
  EXPECT_EQ(DockClassOf("teventform"), EDockClass::kOther);
  EXPECT_STREQ(DockClassName(EDockClass::kDataForm), "TDataForm");
}

TEST(DockingRules, FormAcceptsFormsOnlyInsideItsInnerArea) {
  // 300 x 150: one fifteenth is 20 x 10; the mouse must be more than that inside.
  struct SCase {
    EDockClass eDragged;
    int x, y;
    bool accept;
  } cases[] = {
      {EDockClass::kEventForm, 150, 75, true},  {EDockClass::kDataForm, 150, 75, true},
      {EDockClass::kDockForm, 150, 75, false},  {EDockClass::kOther, 150, 75, false},
      {EDockClass::kEventForm, 20, 75, false},  {EDockClass::kEventForm, 21, 75, true},
      {EDockClass::kEventForm, 280, 75, false}, {EDockClass::kEventForm, 279, 75, true},
      {EDockClass::kEventForm, 150, 10, false}, {EDockClass::kEventForm, 150, 11, true},
      {EDockClass::kEventForm, 150, 140, false}, {EDockClass::kEventForm, 150, 139, true},
  };
  for (const SCase &c : cases) {
    const SDropAnswer answer = FormDragOver(c.eDragged, 300, 150, c.x, c.y);
    EXPECT_EQ(answer.accept, c.accept) << c.x << "," << c.y << " class " << static_cast<int>(c.eDragged);
    if (answer.accept) {
      EXPECT_EQ(answer.zone, (SScreenRect{60, 30, 180, 90}));
    }
  }
}

TEST(DockingRules, HostAcceptsFormsAnywhereAndHostsOntoTheActivePage) {
  const SScreenRect page{4, 30, 292, 116};
  SDropAnswer answer = HostDragOver(EDockClass::kEventForm, 300, 150, page);
  EXPECT_TRUE(answer.accept);
  EXPECT_EQ(answer.zone, (SScreenRect{60, 30, 180, 90}));
  answer = HostDragOver(EDockClass::kDataForm, 300, 150, page);
  EXPECT_TRUE(answer.accept);
  answer = HostDragOver(EDockClass::kDockForm, 300, 150, page);
  EXPECT_TRUE(answer.accept);
  EXPECT_EQ(answer.zone, page);
  EXPECT_FALSE(HostDragOver(EDockClass::kOther, 300, 150, page).accept);
  // The main window's toolbar area takes none of them.
  EXPECT_FALSE(ToolbarAreaAccepts(EDockClass::kEventForm));
  EXPECT_FALSE(ToolbarAreaAccepts(EDockClass::kDataForm));
  EXPECT_FALSE(ToolbarAreaAccepts(EDockClass::kDockForm));
  EXPECT_TRUE(ToolbarAreaAccepts(EDockClass::kOther));
}

TEST(DockingRules, TabPositionAndMultiline) {
  STabState state;
  EXPECT_EQ(state.position, ETabPosition::kTop);
  STabCommand command = ToggleMultiline(state);
  EXPECT_FALSE(command.refused);
  EXPECT_TRUE(command.state.multiline);
  command = ChooseTabPosition(STabState{ETabPosition::kTop, false}, ETabPosition::kLeft);
  EXPECT_EQ(command.state, (STabState{ETabPosition::kLeft, true}));
  // At the left or right "Multiline" is refused (message 24) and nothing changes.
  command = ToggleMultiline(command.state);
  EXPECT_TRUE(command.refused);
  EXPECT_EQ(command.state, (STabState{ETabPosition::kLeft, true}));
  command = ChooseTabPosition(command.state, ETabPosition::kBottom);
  EXPECT_EQ(command.state, (STabState{ETabPosition::kBottom, true}));
  command = ToggleMultiline(command.state);
  EXPECT_FALSE(command.refused);
  EXPECT_FALSE(command.state.multiline);
  EXPECT_EQ(ChooseTabPosition(command.state, ETabPosition::kRight).state, (STabState{ETabPosition::kRight, true}));
}

TEST(ViewSize, CreationTakesOrSetsTheCommonSize) {
  CCommonViewSize size;
  EXPECT_EQ(size.AtCreation(700), (SViewSize{700, 260}));
  // The second window takes the size the first one set.
  EXPECT_EQ(size.AtCreation(500), (SViewSize{700, 260}));
  EXPECT_TRUE(size.Set(SViewSize{640, 300}));
  EXPECT_FALSE(size.Set(SViewSize{640, 300}));
  EXPECT_FALSE(size.Set(SViewSize{0, 300}));
  EXPECT_EQ(size.AtCreation(700), (SViewSize{640, 300}));
  EXPECT_EQ(size.WidthAtShow(900), 640);

  CCommonViewSize loaded;
  loaded.Load(0, 812);
  EXPECT_EQ(loaded.AtCreation(700), (SViewSize{812, 260}));
  loaded.Load(-5, -5);
  EXPECT_FALSE(loaded.HeightKnown());
  EXPECT_FALSE(loaded.WidthKnown());
}

TEST(ViewSize, FirstShowingFitsAndCentresInTheWorkArea) {
  EXPECT_EQ(FitAndCentre(SViewSize{700, 260}, SScreenRect{0, 0, 1280, 1000}), (SScreenRect{290, 370, 700, 260}));
  EXPECT_EQ(FitAndCentre(SViewSize{2000, 260}, SScreenRect{10, 20, 1000, 700}), (SScreenRect{10, 240, 1000, 260}));
  EXPECT_EQ(FitAndCentre(SViewSize{300, 900}, SScreenRect{0, 30, 800, 600}), (SScreenRect{250, 30, 300, 600}));
}

// A layout of three connections with both windows each.
class DockLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      trace[i] = layout.AddWindow(EDockClass::kEventForm, i, SScreenRect{100 * i, 50, 700, 260});
      data[i] = layout.AddWindow(EDockClass::kDataForm, i, SScreenRect{100 * i, 400, 700, 260});
    }
  }
  CDockLayout layout;
  int trace[3] = {};
  int data[3] = {};
  const SViewSize common{700, 260};
};

TEST_F(DockLayoutTest, ShowingGathersEveryWindowInOneHostAtTheFirstWindowsPlace) {
  // The first window stays floating.
  EXPECT_EQ(layout.Show(trace[0]), CDockLayout::kNone);
  EXPECT_TRUE(layout.LiveHosts().empty());
  // The second makes a host of the two at the place of the first.
  layout.SetFrame(trace[0], SScreenRect{290, 370, 700, 260});
  const int host = layout.Show(trace[1]);
  ASSERT_NE(host, CDockLayout::kNone);
  EXPECT_EQ(layout.Host(host).frame, (SScreenRect{290, 370, 700, 260}));
  EXPECT_EQ(layout.Host(host).pages, (std::vector<int>{trace[0], trace[1]}));
  // The third adds a page.
  EXPECT_EQ(layout.Show(data[2]), host);
  EXPECT_EQ(layout.Host(host).pages, (std::vector<int>{trace[0], trace[1], data[2]}));
  EXPECT_EQ(layout.Host(host).activePage, 2);
  EXPECT_EQ(layout.LiveHosts().size(), 1U);
  // Showing a shown page makes it the active one.
  EXPECT_EQ(layout.Show(trace[0]), host);
  EXPECT_EQ(layout.Host(host).activePage, 0);
}

TEST_F(DockLayoutTest, PlacementPrefersListOrderAndCallEventsWindows) {
  // Two separate hosts (made by drops): the one of the first connection in list order wins,
  // and within a connection its call events window.
  layout.Show(trace[2]);
  const int hostA = layout.DropOntoWindow(data[2], trace[2], common);
  layout.Show(data[1]);
  layout.Show(trace[1]);  // joins host A (the only host)
  ASSERT_EQ(layout.Window(trace[1]).host, hostA);
  layout.Undock(data[1], SScreenRect{0, 0, 700, 260});
  layout.Undock(trace[1], SScreenRect{0, 0, 700, 260});
  const int hostB = layout.DropOntoWindow(trace[1], data[1], common);
  ASSERT_NE(hostA, hostB);
  // Connection 1 (place 1) comes before connection 2 in the list: its host takes the new window.
  EXPECT_EQ(layout.Show(trace[0]), hostB);
  // With the order swapped, connection 2's host would win.
  layout.Hide(trace[0]);
  layout.SetConnectionPlace(trace[2], 0);
  layout.SetConnectionPlace(data[2], 0);
  layout.SetConnectionPlace(trace[0], 2);
  EXPECT_EQ(layout.Show(trace[0]), hostA);
}

TEST_F(DockLayoutTest, AFloatingCallEventsWindowIsPreferredAsDropTarget) {
  // Connection 0 has both windows floating (a host of the two, dissolved by an undock).
  layout.Show(trace[0]);
  layout.Show(data[0]);
  layout.Undock(data[0], SScreenRect{800, 20, 700, 260});
  ASSERT_TRUE(layout.LiveHosts().empty());
  // A newly shown window is dropped onto the call events window of connection 0: the host
  // stands at that window's place.
  const int host = layout.Show(trace[2]);
  ASSERT_NE(host, CDockLayout::kNone);
  EXPECT_EQ(layout.Host(host).pages, (std::vector<int>{data[0], trace[2]}));
  EXPECT_EQ(layout.Host(host).frame.x, 800);
  EXPECT_EQ(layout.Window(trace[0]).host, CDockLayout::kNone);
}

TEST_F(DockLayoutTest, DraggingOneOfTwoPagesOutLeavesTwoFloatingWindowsAndNoHost) {
  layout.Show(trace[0]);
  const int host = layout.Show(trace[1]);
  layout.SetHostFrame(host, SScreenRect{300, 300, 700, 260});
  layout.Undock(trace[1], SScreenRect{900, 100, 700, 260});
  EXPECT_FALSE(layout.HostAlive(host));
  EXPECT_EQ(layout.Window(trace[1]).host, CDockLayout::kNone);
  EXPECT_EQ(layout.Window(trace[1]).frame, (SScreenRect{900, 100, 700, 260}));
  // The other page floats at the host's rectangle.
  EXPECT_EQ(layout.Window(trace[0]).host, CDockLayout::kNone);
  EXPECT_EQ(layout.Window(trace[0]).frame, (SScreenRect{300, 300, 700, 260}));
  EXPECT_TRUE(layout.Window(trace[0]).shown);
  EXPECT_TRUE(layout.Window(trace[1]).shown);
}

TEST_F(DockLayoutTest, APageLeavingAHostOfThreeKeepsTheHost) {
  layout.Show(trace[0]);
  const int host = layout.Show(trace[1]);
  layout.Show(trace[2]);
  layout.Undock(trace[1], SScreenRect{0, 0, 700, 260});
  EXPECT_TRUE(layout.HostAlive(host));
  EXPECT_EQ(layout.Host(host).pages, (std::vector<int>{trace[0], trace[2]}));
  // Hiding a page of a host of two dissolves it as well.
  layout.Hide(trace[2]);
  EXPECT_FALSE(layout.HostAlive(host));
  EXPECT_FALSE(layout.Window(trace[2]).shown);
  EXPECT_TRUE(layout.Window(trace[0]).shown);
}

TEST_F(DockLayoutTest, AHostDroppedOnAHostMovesEveryPageInOrder) {
  layout.Show(trace[0]);
  const int g = layout.DropOntoWindow(data[0], trace[0], common);
  layout.Show(trace[1]);  // joins g
  layout.Undock(trace[1], SScreenRect{0, 0, 700, 260});
  layout.Show(data[1]);
  layout.Undock(data[1], SScreenRect{0, 0, 700, 260});
  const int h = layout.DropOntoWindow(data[1], trace[1], common);
  ASSERT_NE(g, h);
  layout.DropHostOntoHost(g, h);
  EXPECT_FALSE(layout.HostAlive(g));
  EXPECT_EQ(layout.Host(h).pages, (std::vector<int>{trace[1], data[1], trace[0], data[0]}));
  for (int id : {trace[0], data[0]}) EXPECT_EQ(layout.Window(id).host, h);
  // A host dropped on itself changes nothing.
  layout.DropHostOntoHost(h, h);
  EXPECT_TRUE(layout.HostAlive(h));
}

TEST_F(DockLayoutTest, DropOntoADockedWindowJoinsItsHostAndDropOntoOwnHostChangesNothing) {
  layout.Show(trace[0]);
  const int host = layout.Show(trace[1]);
  layout.Show(data[0]);
  layout.Undock(data[0], SScreenRect{0, 0, 700, 260});
  EXPECT_EQ(layout.DropOntoWindow(data[0], trace[1], common), host);
  EXPECT_EQ(layout.Host(host).pages.size(), 3U);
  layout.DropOntoHost(trace[0], host);
  EXPECT_EQ(layout.Host(host).pages, (std::vector<int>{trace[0], trace[1], data[0]}));
  // A page dragged out of a host of two and dropped onto a floating window: the old host
  // dissolves, the new one is made.
  layout.Undock(data[0], SScreenRect{0, 0, 700, 260});
  layout.Show(data[2]);  // joins host
  layout.Undock(data[2], SScreenRect{0, 0, 700, 260});
  const int second = layout.DropOntoWindow(trace[1], data[2], common);
  EXPECT_FALSE(layout.HostAlive(host));
  EXPECT_EQ(layout.Window(trace[0]).host, CDockLayout::kNone);
  EXPECT_EQ(layout.Host(second).pages, (std::vector<int>{data[2], trace[1]}));
}

TEST_F(DockLayoutTest, ClosingAHostHidesAndFloatsEveryPageAtItsPlace) {
  layout.Show(trace[0]);
  const int host = layout.Show(trace[1]);
  layout.Show(data[1]);
  layout.SetHostFrame(host, SScreenRect{40, 60, 700, 260});
  layout.CloseHost(host);
  EXPECT_FALSE(layout.HostAlive(host));
  for (int id : {trace[0], trace[1], data[1]}) {
    EXPECT_FALSE(layout.Window(id).shown);
    EXPECT_EQ(layout.Window(id).host, CDockLayout::kNone);
    EXPECT_EQ(layout.Window(id).frame.x, 40);
    EXPECT_EQ(layout.Window(id).frame.y, 60);
  }
  // Shown again, the first one floats on its own.
  EXPECT_EQ(layout.Show(trace[1]), CDockLayout::kNone);
}

TEST_F(DockLayoutTest, RemovingAWindowTakesItOutOfItsHost) {
  layout.Show(trace[0]);
  const int host = layout.Show(trace[1]);
  layout.RemoveWindow(trace[1]);
  EXPECT_FALSE(layout.HostAlive(host));
  EXPECT_FALSE(layout.Window(trace[1]).alive);
  // A removed window is never a placement target.
  EXPECT_EQ(layout.Show(data[2]), layout.Window(data[2]).host);
  EXPECT_EQ(layout.Host(layout.Window(data[2]).host).pages, (std::vector<int>{trace[0], data[2]}));
}

}  // namespace
}  // namespace qel
