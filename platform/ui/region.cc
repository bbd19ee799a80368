/*
 * Set operations on areas held as lists of disjoint rectangles. Union, subtraction, intersection
 * and xor share one sweep in Apply, which cuts the plane into horizontal bands, decides coverage
 * inside each band and joins the pieces again. Its output runs from top to bottom, and left to
 * right within a band. Kind and ContainsRect rely on an empty area having no rectangles. Combine
 * offers the same operations by platform mode number.
 */
#include "platform/ui/region.h"

#include <algorithm>
#include <utility>

namespace vorn::win {

namespace {

struct Interval {
  LONG left;
  LONG right;
  friend bool operator==(const Interval&, const Interval&) = default;
};

// The x-intervals of `rects` that cover the band [top, bottom), sorted.
// Every rectangle that meets the band covers it whole, because the band
// edges include every rectangle's top and bottom.
std::vector<Interval> IntervalsIn(const std::vector<RECT>& rects, LONG top, LONG bottom) {
  std::vector<Interval> out;
  for (const RECT& r : rects) {
    if (r.top <= top && r.bottom >= bottom) out.push_back({r.left, r.right});
  }
  std::sort(out.begin(), out.end(),
            [](const Interval& a, const Interval& b) { return a.left < b.left; });
  return out;
}

// Coverage count of sorted disjoint intervals at x (0 or 1).
bool Covers(const std::vector<Interval>& v, LONG x) {
  for (const Interval& i : v) {
    // Sorted order allows the early exit: x lies in the gap before this interval.
    if (x < i.left) return false;
    if (x < i.right) return true;
  }
  return false;
}

}  // namespace

CRegion::CRegion(const RECT& r) {
  // An empty rectangle is dropped, so that an empty region has an empty list.
  if (!IsRectEmpty(&r)) rects_.push_back(r);
}

CRegion CRegion::FromRects(const std::vector<RECT>& rects) {
  CRegion out;
  for (const RECT& r : rects) out.Union(r);
  return out;
}

int CRegion::Kind() const {
  if (rects_.empty()) return NULLREGION;
  return rects_.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

RECT CRegion::Box() const {
  // UnionRect ignores an empty operand, so the zero start does not pull the box to the origin.
  RECT box{};
  for (const RECT& r : rects_) UnionRect(&box, &box, &r);
  return box;
}

void CRegion::SetRect(const RECT& r) { *this = CRegion(r); }

// Apply builds a separate result before the assignment, so `other` may be this very region.
void CRegion::Union(const CRegion& other) { *this = Apply(*this, other, Op::kUnion); }
void CRegion::Subtract(const CRegion& other) { *this = Apply(*this, other, Op::kSubtract); }
void CRegion::Intersect(const CRegion& other) { *this = Apply(*this, other, Op::kIntersect); }
void CRegion::Xor(const CRegion& other) { *this = Apply(*this, other, Op::kXor); }

int CRegion::Combine(CRegion* out, const CRegion& a, const CRegion& b, int mode) {
  switch (mode) {
    case RGN_AND:
      *out = Apply(a, b, Op::kIntersect);
      break;
    case RGN_OR:
      *out = Apply(a, b, Op::kUnion);
      break;
    case RGN_XOR:
      *out = Apply(a, b, Op::kXor);
      break;
    case RGN_DIFF:
      *out = Apply(a, b, Op::kSubtract);
      break;
    case RGN_COPY:
      *out = a;
      break;
    default:
      // An unknown mode leaves `*out` as it was.
      return ERROR;
  }
  return out->Kind();
}

void CRegion::Offset(int dx, int dy) {
  for (RECT& r : rects_) OffsetRect(&r, dx, dy);
}

bool CRegion::ContainsPoint(POINT p) const {
  for (const RECT& r : rects_) {
    if (PtInRect(&r, p)) return true;
  }
  return false;
}

bool CRegion::IntersectsRect(const RECT& r) const {
  RECT tmp;
  for (const RECT& own : rects_) {
    if (IntersectRect(&tmp, &own, &r)) return true;
  }
  return false;
}

bool CRegion::ContainsRect(const RECT& r) const {
  if (IsRectEmpty(&r)) return false;
  // Subtracting also handles a rectangle that several of the region's rectangles cover jointly: it
  // is contained when nothing of it remains.
  CRegion rest(r);
  rest.Subtract(*this);
  return rest.IsEmpty();
}

CRegion CRegion::Apply(const CRegion& a, const CRegion& b, Op op) {
  // Every top and bottom of both inputs becomes a band edge, so coverage cannot change inside a
  // band. The union of (0,0)-(10,10) and (5,5)-(15,15) has edges 0, 5, 10 and 15 and gives the
  // x-intervals [0,10), [0,15) and [5,15), three rectangles.
  std::vector<LONG> ys;
  for (const auto* list : {&a.rects_, &b.rects_}) {
    for (const RECT& r : *list) {
      ys.push_back(r.top);
      ys.push_back(r.bottom);
    }
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  CRegion out;
  std::vector<Interval> previous;  // intervals of the last band written
  size_t previous_start = 0;       // index of its first rectangle
  LONG previous_bottom = 0;
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    const LONG top = ys[i];
    const LONG bottom = ys[i + 1];
    const std::vector<Interval> ia = IntervalsIn(a.rects_, top, bottom);
    const std::vector<Interval> ib = IntervalsIn(b.rects_, top, bottom);
    std::vector<LONG> xs;
    for (const Interval& v : ia) xs.insert(xs.end(), {v.left, v.right});
    for (const Interval& v : ib) xs.insert(xs.end(), {v.left, v.right});
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());

    std::vector<Interval> band;
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
      // The edges of both interval lists are in xs, so testing the left end of a piece settles the
      // whole piece.
      const bool in_a = Covers(ia, xs[k]);
      const bool in_b = Covers(ib, xs[k]);
      bool in = false;
      switch (op) {
        case Op::kUnion:
          in = in_a || in_b;
          break;
        case Op::kIntersect:
          in = in_a && in_b;
          break;
        case Op::kSubtract:
          in = in_a && !in_b;
          break;
        case Op::kXor:
          in = in_a != in_b;
          break;
      }
      if (!in) continue;
      if (!band.empty() && band.back().right == xs[k]) {
        band.back().right = xs[k + 1];
      } else {
        band.push_back({xs[k], xs[k + 1]});
      }
    }
    if (band.empty()) {
      previous.clear();
      continue;
    }
    // When the band above touches this one and has the same intervals, its rectangles are made
    // taller instead of adding new ones. Stacking (0,0)-(10,5) and (0,5)-(10,10) thus gives one
    // rectangle, and Kind answers SIMPLEREGION.
    if (!previous.empty() && previous_bottom == top && band == previous) {
      for (size_t k = previous_start; k < out.rects_.size(); ++k) out.rects_[k].bottom = bottom;
    } else {
      previous_start = out.rects_.size();
      for (const Interval& v : band) out.rects_.push_back(RECT{v.left, top, v.right, bottom});
      previous = std::move(band);
    }
    previous_bottom = bottom;
  }
  return out;
}

}  // namespace vorn::win
