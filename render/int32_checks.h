// Guards that keep the integer edge arithmetic inside int32: a triangle whose
// corners lie so far away that some product would overflow is skipped whole,
// and every other triangle is computed exactly in 32 bits.
#pragma once

#include "render/render.h"

#include <cstdint>

inline bool fitsInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// a·b − c·d where a, b, c, d are differences of int32 values: true when each
// factor, each product and the result fit in int32.
inline bool productDifferenceFits(int64_t a, int64_t b, int64_t c, int64_t d) {
    if (!fitsInt32(a) || !fitsInt32(b) || !fitsInt32(c) || !fitsInt32(d)) return false;
    int64_t ab = a * b, cd = c * d;
    return fitsInt32(ab) && fitsInt32(cd) && fitsInt32(ab - cd);
}

// The doubled signed area (x1 − x0)·(y2 − y0) − (y1 − y0)·(x2 − x0).
inline bool windingFits(ScreenPoint p0, ScreenPoint p1, ScreenPoint p2) {
    return productDifferenceFits(int64_t{p1.x} - p0.x, int64_t{p2.y} - p0.y,
                                 int64_t{p1.y} - p0.y, int64_t{p2.x} - p0.x);
}

// The three edge values at pixel (x, y), as the rasterizer forms them.
inline bool edgeValuesFit(ScreenPoint p0, ScreenPoint p1, ScreenPoint p2, int32_t x, int32_t y) {
    return productDifferenceFits(int64_t{y} - p1.y, int64_t{p2.x} - p1.x, int64_t{x} - p1.x, int64_t{p2.y} - p1.y) &&
           productDifferenceFits(int64_t{p0.x} - p2.x, int64_t{y} - p2.y, int64_t{x} - p2.x, int64_t{p0.y} - p2.y) &&
           productDifferenceFits(int64_t{y} - p0.y, int64_t{p1.x} - p0.x, int64_t{p1.y} - p0.y, int64_t{x} - p0.x);
}

// Every factor and product is affine in x or y alone, and each edge value is
// affine in (x, y), so their extremes over a box lie at its four corners.
inline bool edgeValuesFitInBox(ScreenPoint p0, ScreenPoint p1, ScreenPoint p2,
                               int32_t minX, int32_t maxX, int32_t minY, int32_t maxY) {
    return edgeValuesFit(p0, p1, p2, minX, minY) && edgeValuesFit(p0, p1, p2, maxX, minY) &&
           edgeValuesFit(p0, p1, p2, minX, maxY) && edgeValuesFit(p0, p1, p2, maxX, maxY);
}
