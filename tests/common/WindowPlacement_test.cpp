#include <gtest/gtest.h>

#include "Common/WindowPlacement.h"

namespace qel {
namespace {

TEST(WindowPlacement, CentredOverTheOwnerAndKeptInsideTheWorkArea) {
  // A work area below a 27-pixel top panel and right of a 64-pixel side panel.
  const SWindowRect area{64, 27, 1856, 1053};
  struct Case {
    const char *name;
    SWindowRect owner;
    int width, height;
    SWindowRect expected;
  } const cases[] = {
      {"fits: centred", {400, 300, 514, 354}, 300, 200, {507, 377, 300, 200}},
      {"odd differences round down", {200, 100, 101, 100}, 100, 101, {200, 99, 100, 101}},
      {"owner at the top edge: a taller dialog would start above the area", {500, 27, 514, 354}, 640, 588,
       {437, 27, 640, 588}},
      {"owner at the bottom right", {1700, 950, 514, 354}, 600, 400, {1320, 680, 600, 400}},
      {"owner partly off the left of the screen", {-300, 500, 514, 354}, 400, 300, {64, 527, 400, 300}},
      {"larger than the area: its top-left corner stays inside", {100, 100, 514, 354}, 3000, 2000,
       {64, 27, 3000, 2000}},
  };
  for (const Case &c : cases) EXPECT_EQ(CentredOver(c.owner, c.width, c.height, area), c.expected) << c.name;
}

TEST(WindowPlacement, UnknownWorkAreaAndExtremeRectangles) {
  // Without a work area the dialog is only centred, off the screen or not.
  EXPECT_EQ(CentredOver({0, 0, 514, 354}, 640, 588, {}), (SWindowRect{-63, -117, 640, 588}));
  // Coordinates at the ends of the int range neither overflow nor leave the area.
  const SWindowRect area{0, 0, 800, 600};
  EXPECT_EQ(CentredOver({INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX}, 100, 50, area),
            (SWindowRect{700, 550, 100, 50}));
  EXPECT_EQ(CentredOver({INT32_MIN, INT32_MIN, 10, 10}, 100, 50, area), (SWindowRect{0, 0, 100, 50}));
  EXPECT_EQ(CentredOver({INT32_MIN, INT32_MIN, 10, 10}, 100, 50, {}).x, INT32_MIN);
  EXPECT_EQ(CentredOver({10, 10, 100, 100}, -5, -5, area), (SWindowRect{60, 60, 0, 0}));
}

}  // namespace
}  // namespace qel
