#include "image_geometry.hpp"

#include <cmath>

namespace quelm {

namespace {

// Points of the finer grid of centrout per pixel.
constexpr double fine_per_pixel = 10;

// Half a pixel away from the reference along one axis, 0 where they match.
double half_pixel(double p, double p0) {
    if (p < p0) {
        return -0.5;
    }
    if (p > p0) {
        return 0.5;
    }
    return 0;
}

}  // namespace

CornerDistance centr(double x, double x0, double y, double y0) {
    double xs = half_pixel(x, x0);
    double ys = half_pixel(y, y0);
    if (std::isnan(x) || std::isnan(x0) || std::isnan(y) || std::isnan(y0)) {
        xs = 0;
        ys = 0;
    }
    const double dx = (x + xs) - x0;
    const double dy = (y + ys) - y0;
    return CornerDistance{std::sqrt(dx * dx + dy * dy), xs, ys};
}

double centrin(double x, double x0, double xs, double y, double y0, double ys) {
    const double dx = (x - xs) - x0;
    const double dy = (y - ys) - y0;
    return std::sqrt(dx * dx + dy * dy);
}

double centrout(double x0, double y0, double i, double j) {
    const double dx = x0 * fine_per_pixel - i;
    const double dy = y0 * fine_per_pixel - j;
    return std::sqrt(dx * dx + dy * dy);
}

double pythc(double a, double b) { return std::sqrt(a * a + b * b); }

double pytha(double b, double c) { return std::sqrt(c * c - b * b); }

}  // namespace quelm
