// The common view size: the one height and width that every floating session trace
// window, call events window and tabbed host shares (0 = not yet known). It is kept in
// "Call events setting" (`Height`, `Width`).
#pragma once

namespace qel {

struct SViewSize {
  int width = 0;
  int height = 0;
  bool operator==(const SViewSize &) const = default;
};

class CCommonViewSize {
 public:
  static constexpr int kDefaultHeight = 260;

  int Height() const { return m_size.height; }
  int Width() const { return m_size.width; }
  SViewSize Size() const { return m_size; }
  bool HeightKnown() const { return m_size.height > 0; }
  bool WidthKnown() const { return m_size.width > 0; }

  // Read from the ini file (negative values count as unknown).
  void Load(int iHeight, int iWidth);
  // The size a new window takes: the common height, or 260 when unknown (which then
  // becomes the common height); the common width, or its own designed width when unknown
  // (which then becomes the common width).
  SViewSize AtCreation(int iDesignedWidth);
  // The width of a call events window shown while the common width is unknown: the given
  // width becomes the common width. Nothing changes once the width is known.
  int WidthAtShow(int iContentWidth);
  // A floating window or a host was resized to the size: it becomes the common size.
  // True when the size changed (every other window then takes it).
  bool Set(SViewSize size);

 private:
  SViewSize m_size;
};

// The frame of a window at its first showing: cut to the work area and centred in it.
struct SScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const SScreenRect &) const = default;
};
SScreenRect FitAndCentre(SViewSize size, SScreenRect workArea);

}  // namespace qel
