// Image geometry: distances in the plane of an image whose pixels are unit
// cells centred on their coordinates.  All lengths in pixels unless stated;
// (x0, y0) is a reference point such as a centroid, (x, y) a pixel.
#pragma once

namespace quelm {

struct CornerDistance {
    double c;   // pixels, distance to the far corner of the pixel's cell
    double xs;  // pixels, x offset used: -0.5, 0 or +0.5
    double ys;  // pixels, y offset used: -0.5, 0 or +0.5
};

// centr: distance from a reference point to the corner of the cell of pixel
// (x, y) farthest from it, and the half-pixel offsets that pick that corner.
//   Given:
//     x    pixels, pixel x
//     x0   pixels, reference x
//     y    pixels, pixel y
//     y0   pixels, reference y
//   Returned:
//     c    pixels, distance to the far corner: to the middle of the far side
//          when one coordinate matches, to the centre when both do
//     xs   pixels, x offset: -0.5 for x < x0, +0.5 for x > x0, 0 for equal
//     ys   pixels, y offset, the same for y and y0
//   Notes:
//     1. c = sqrt(((x + xs) - x0)^2 + ((y + ys) - y0)^2), the offset added
//        first.
//     2. A NaN in any argument gives offsets (0, 0), whatever the other pair
//        compares to, and a NaN distance.
//   Accuracy: exact to rounding.
CornerDistance centr(double x, double x0, double y, double y0);

// centrin: with the offsets that centr chose, the distance from the
// reference point to the near corner of the pixel's cell.
//   Given:
//     x    pixels, pixel x
//     x0   pixels, reference x
//     xs   pixels, x offset (centr)
//     y    pixels, pixel y
//     y0   pixels, reference y
//     ys   pixels, y offset (centr)
//   Returned:
//     c    pixels, sqrt(((x - xs) - x0)^2 + ((y - ys) - y0)^2), the offset
//          subtracted first
//   Accuracy: exact to rounding.
double centrin(double x, double x0, double xs, double y, double y0, double ys);

// centrout: distance from a reference point given in pixels to a point of a
// grid ten times finer, in units of the finer grid.
//   Given:
//     x0   pixels, reference x
//     y0   pixels, reference y
//     i    tenths of a pixel, x of the point of the finer grid
//     j    tenths of a pixel, y of the point of the finer grid
//   Returned:
//     c    tenths of a pixel, sqrt((10 x0 - i)^2 + (10 y0 - j)^2), the
//          reference point scaled before the grid point is subtracted
//   Accuracy: exact to rounding.
double centrout(double x0, double y0, double i, double j);

// pythc: the hypotenuse of a right triangle.
//   Given:
//     a    pixels (or any unit), one leg
//     b    pixels (or the unit of a), the other leg
//   Returned:
//     c    pixels (or the unit of a and b), sqrt(a * a + b * b)
//   Notes:
//     1. The squares are formed directly (no scaling as in hypot): beyond
//        about 1.3e154 they overflow to inf, and below about 1.5e-154 they
//        lose digits to underflow.
//   Accuracy: exact to rounding.
double pythc(double a, double b);

// pytha: the other leg of a right triangle, from a leg and the hypotenuse.
//   Given:
//     b    pixels (or any unit), a leg
//     c    pixels (or the unit of b), the hypotenuse
//   Returned:
//     a    pixels (or the unit of b and c), sqrt(c * c - b * b)
//   Notes:
//     1. NaN for |b| > |c|, with no error; 0 rather than NaN where both
//        squares underflow.
//   Accuracy: exact to rounding.
double pytha(double b, double c);

}  // namespace quelm
