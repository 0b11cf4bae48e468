// Where a dialog goes on the screen: centred over the window it belongs to, then
// moved the least distance that keeps it inside the desktop's work area (the screen
// without panels and task bars). Both programs' windows place their dialogs by it.
#pragma once

namespace qel {

struct SWindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const SWindowRect &) const = default;
};

// The frame of a dialog of the given frame size centred over the owner's frame (the
// divisions round towards minus infinity), shifted into the work area: first so that
// its right and bottom edges are inside, then so that its left and top edges are; a
// dialog larger than the area thus keeps its top-left corner, and its caption bar,
// on the screen. An empty work area (not known) moves nothing.
SWindowRect CentredOver(SWindowRect owner, int iWidth, int iHeight, SWindowRect workArea);

}  // namespace qel
