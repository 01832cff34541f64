// The 25 routines in the order of quelm3's method table, each with its
// names of arguments and results for the ufunc's documentation.  The ufunc
// module and the benchmark helpers all walk this one list.
#pragma once

#include "../../core/image_geometry.hpp"
#include "../../core/orbits.hpp"
#include "../../core/photometry.hpp"
#include "../../core/sun_moon.hpp"
#include "../../core/time_calendar.hpp"
#include "../../core/transformations.hpp"

namespace quelm::vec {

template <auto F>
struct routine {
    static constexpr auto function = F;
};

// visit(routine<F>{}, name, doc) for every routine, in table order.
template <class Visit>
void for_each_routine(Visit&& visit) {
    visit(routine<jday>{}, "jday", "(y, m, d, h) -> jd: Julian day of a date and UT hours.");
    visit(routine<gdate>{}, "gdate",
          "(jd) -> (year, month, day): calendar date; year and month are int32.");
    visit(routine<lst>{}, "lst", "(lon, jday) -> (lst, mst0): sidereal times in hours.");
    visit(routine<truear>{}, "truear",
          "(q, e, dt, peri, node, incl) -> (r, lonecl, latecl): position in orbit.");
    visit(routine<finddt>{}, "finddt", "(r, q, e) -> dt: days from perihelion at distance r.");
    visit(routine<sunpos>{}, "sunpos", "(ddays) -> (M, lon, r, ecl): the Sun's orbit.");
    visit(routine<suncoords>{}, "suncoords", "(lonsun, rs) -> (xs, ys): the Sun, rectangular.");
    visit(routine<sunrade>{}, "sunrade", "(xs, ys, ecl) -> (ra, de): the Sun's RA and Dec.");
    visit(routine<objradec>{}, "objradec",
          "(r, lonecl, latecl, xs, ys, ecl) -> (ra, de, dist): geocentric place.");
    visit(routine<transit>{}, "transit",
          "(gmst0, longn, ra, tz, tv) -> t: hours UT to observe within [tz, tv].");
    visit(routine<riseset>{}, "riseset",
          "(lonsun, ras, des, longn, lat, sunalt) -> (tz, tv): evening and morning.");
    visit(routine<objaltaaz>{}, "objaltaaz",
          "(lst, ra, de, lat) -> (az, alt): azimuth and refracted altitude.");
    visit(routine<moonpos>{}, "moonpos",
          "(ddays, ecl) -> (lonecl, latecl, ra, de, r): the Moon's position.");
    visit(routine<sunradec>{}, "sunradec", "(r, lon, ecl) -> (ra, de): the Sun's RA and Dec.");
    visit(routine<appradec>{}, "appradec", "(ra, de, jday) -> (ra, de): J2000.0 to the date.");
    visit(routine<normradec>{}, "normradec", "(ra, de, jday) -> (ra, de): the date to J2000.0.");
    visit(routine<phasec>{}, "phasec", "(rs, r, dist) -> (phasec, forwscac): corrections, mag.");
    visit(routine<extcalc>{}, "extcalc", "(extinct, alth, elevation) -> mag: extinction.");
    visit(routine<phasemag>{}, "phasemag", "(phasea) -> mag: phase correction.");
    visit(routine<fwscmag>{}, "fwscmag",
          "(phasea, d2g, gf, gb, kk) -> mag: forward-scattering term.");
    visit(routine<centr>{}, "centr", "(x, x0, y, y0) -> (c, xs, ys): far-corner distance.");
    visit(routine<centrin>{}, "centrin", "(x, x0, xs, y, y0, ys) -> c: near-corner distance.");
    visit(routine<centrout>{}, "centrout", "(x0, y0, i, j) -> d: distance on the finer grid.");
    visit(routine<pythc>{}, "pythc", "(a, b) -> c: hypotenuse.");
    visit(routine<pytha>{}, "pytha", "(b, c) -> a: the other leg.");
}

}  // namespace quelm::vec
