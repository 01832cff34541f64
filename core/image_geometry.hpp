// Image geometry: distances in the plane of an image whose pixels are unit
// cells centred on their coordinates.  All in pixels unless stated.
#pragma once

namespace quelm {

struct CornerDistance {
    double c;   // distance to the far corner of the pixel's cell
    double xs;  // x offset used: -0.5, 0 or +0.5
    double ys;  // y offset used: -0.5, 0 or +0.5
};

// centr: distance from (x0, y0) to the corner of the cell of pixel (x, y)
// farthest from it.  A NaN anywhere gives offsets (0, 0).
CornerDistance centr(double x, double x0, double y, double y0);

// centrin: distance to the near corner, given the offsets that centr chose.
double centrin(double x, double x0, double xs, double y, double y0, double ys);

// centrout: distance from (x0, y0), in pixels, to the point (i, j) of a grid
// ten times finer; the result is in units of the finer grid.
double centrout(double x0, double y0, double i, double j);

// pythc: hypotenuse of the legs a, b.
double pythc(double a, double b);

// pytha: the other leg, from leg b and hypotenuse c; NaN for |b| > |c|
// (0 where both squares underflow).
double pytha(double b, double c);

}  // namespace quelm
