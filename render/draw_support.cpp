#include "draw_support.h"

#include <algorithm>
#include <cmath>
#include <utility>

void SetDrawingForeground(DrawableHeader* drawable, GCRecord* gc, uint32_t pixel) {
  ChangeGCFromIds(gc, kGCForeground, &pixel);
  ValidateGCForDrawable(drawable, gc);
}

int VisibleSteps(int64_t firstY, int64_t yorg, int dy, VisibleRows rows, int64_t ranges[2][2]) {
  int64_t y[2][2] = {{yorg - rows.bottom + 1, yorg - rows.top}, {rows.top - yorg - dy, rows.bottom - 1 - yorg - dy}};
  int n = 0;
  for (auto& range : y) {
    int64_t lo = range[0] > 0 ? range[0] : 0, hi = range[1] < firstY - 1 ? range[1] : firstY - 1;
    if (lo > hi) continue;
    ranges[n][0] = firstY - hi;
    ranges[n][1] = firstY - lo;
    ++n;
  }
  if (n == 2 && ranges[1][0] < ranges[0][0]) {
    std::swap(ranges[0][0], ranges[1][0]);
    std::swap(ranges[0][1], ranges[1][1]);
  }
  if (n == 2 && ranges[1][0] <= ranges[0][1] + 1) {
    if (ranges[1][1] > ranges[0][1]) ranges[0][1] = ranges[1][1];
    n = 1;
  }
  return n;
}

namespace {

// Nearest and farthest distance from 0 of an interval.
double Nearest(double low, double high) { return low > 0 ? low : high < 0 ? -high : 0; }
double Farthest(double low, double high) { return std::max(std::fabs(low), std::fabs(high)); }

}  // namespace

bool ArcOutlineMissesDrawable(const WireArc& arc, const DrawableHeader* drawable, double margin) {
  if (arc.width == 0 || arc.height == 0) return false;
  // In coordinates scaled so that the ellipse is the unit circle, the widened drawable is still an upright
  // rectangle: it lies wholly outside the ellipse when its nearest point does, wholly inside when its
  // farthest corner does.
  double a = arc.width / 2.0, b = arc.height / 2.0;
  double cx = arc.x + a, cy = arc.y + b;
  double u0 = (-margin - cx) / a, u1 = (drawable->width + margin - cx) / a;
  double v0 = (-margin - cy) / b, v1 = (drawable->height + margin - cy) / b;
  double nu = Nearest(u0, u1), nv = Nearest(v0, v1), fu = Farthest(u0, u1), fv = Farthest(v0, v1);
  return nu * nu + nv * nv > 1.0 || fu * fu + fv * fv < 1.0;
}
