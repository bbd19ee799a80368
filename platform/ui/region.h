// A region: a set of pixels kept as disjoint rectangles in a canonical banded
// form. The window manager keeps each window's invalid area in one; the
// drawing side clips with them and wraps them in HRGN handles.
//
// Canonical form: the rectangles are sorted by top, then left; they are
// grouped in horizontal bands (every rectangle of a band has the band's top
// and bottom); inside a band the rectangles neither touch nor overlap; two
// vertically adjacent bands with the same x-intervals are merged into one.
// So two regions that cover the same pixels hold the same rectangle list, and
// equality is list equality. Empty rectangles are never stored.
//
// Example: the union of {0,0,10,10} and {5,5,15,15} is
//   {0,0,10,5} {0,5,15,10} {5,10,15,15}.
//
// A value type; not thread-safe (each owner uses its own from one thread).

#ifndef VORN_PLATFORM_UI_REGION_H_
#define VORN_PLATFORM_UI_REGION_H_

#include <initializer_list>
#include <vector>

#include "platform/ui/ui_types.h"

namespace vorn::win {

class CRegion {
 public:
  CRegion() = default;
  explicit CRegion(const RECT& r);
  // Any rectangles, overlapping or not; empty ones are ignored.
  static CRegion FromRects(const std::vector<RECT>& rects);

  bool IsEmpty() const { return rects_.empty(); }
  // NULLREGION, SIMPLEREGION (one rectangle) or COMPLEXREGION.
  int Kind() const;
  // The bounding box; all zero when empty.
  RECT Box() const;
  const std::vector<RECT>& Rects() const { return rects_; }

  void SetEmpty() { rects_.clear(); }
  void SetRect(const RECT& r);

  void Union(const CRegion& other);
  void Union(const RECT& r) { Union(CRegion(r)); }
  void Subtract(const CRegion& other);
  void Subtract(const RECT& r) { Subtract(CRegion(r)); }
  void Intersect(const CRegion& other);
  void Intersect(const RECT& r) { Intersect(CRegion(r)); }
  void Xor(const CRegion& other);
  // One of RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY; returns the kind
  // of the result, or ERROR for an unknown mode (a and b unchanged then).
  static int Combine(CRegion* out, const CRegion& a, const CRegion& b, int mode);

  void Offset(int dx, int dy);

  bool ContainsPoint(POINT p) const;
  // True when some pixel of `r` lies in the region.
  bool IntersectsRect(const RECT& r) const;
  // True when every pixel of a non-empty `r` lies in the region.
  bool ContainsRect(const RECT& r) const;

  friend bool operator==(const CRegion&, const CRegion&) = default;

 private:
  enum class Op { kUnion, kIntersect, kSubtract, kXor };
  static CRegion Apply(const CRegion& a, const CRegion& b, Op op);

  std::vector<RECT> rects_;
};

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_REGION_H_
