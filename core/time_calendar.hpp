// Time and calendar: Julian day and calendar date, sidereal time, transit
// within a night, evening and morning times of the Sun.
//
// A Julian day counts days from noon.  Times of day and window edges are
// hours of UT; longitudes are degrees, positive east.  Where a routine takes
// an integer part as a 32-bit integer it is the truncation toward zero (+0,
// never -0), and a NaN, infinite or out-of-range value there makes that
// integer part NaN, so the float results are NaN.
#pragma once

#include <cstdint>

namespace quelm {

// jday: Julian day of a calendar date and time, Gregorian calendar for every
// date.
//   Given:
//     y    years, year (astronomical numbering: 1 BC is 0)
//     m    months, month 1..12 (not checked)
//     d    days, day of the month, may carry a fraction
//     h    hours, time of day (UT, or the scale the result is wanted in)
//   Returned:
//     jd   days, Julian day of the instant, in the time scale of h
//   Notes:
//     1. No switch to the Julian calendar before 1582 October 15 (unlike
//        gdate): jday(1582, 10, 4, 0) lies 11 days before
//        jday(1582, 10, 15, 0).  From that date on jday and gdate invert
//        each other.
//     2. m < 3 (strict; a NaN month is not less) counts as month m + 12 of
//        the year before; m = 2.5 does so and keeps its fraction, and
//        m = 13 is used as it is, with no year carried.
//     3. The integer parts of y / 100, (m + 1) * 30.6001 and y * 365.25 are
//        32-bit and truncated toward zero (negative years are not treated
//        apart); the last two are added exactly, without wrap-around.  A NaN
//        or infinite y or m, or |y| above about 5.88 million, gives NaN.
//   Accuracy: within 2.51e-5 s of erfa.cal2jd over 1900-2100 and 3.02e-5 s
//     over 1000-3000: the rounding of a Julian day near 2.4 million.
//   References: Meeus, Astronomical Algorithms, ch. 7 (the same method with
//     the year counted from another origin).
double jday(double y, double m, double d, double h);

struct CalendarDate {
    std::int32_t year;   // astronomical year
    std::int32_t month;  // 1..12 from jd -1463.25 on; the arithmetic gives
                         // months below 1 (and negative days) further back
    double day;          // day of the month, time of day as its fraction
};

// gdate: calendar date of a Julian day; Julian calendar before
// 1582 October 15, 0h, Gregorian from then on.
//   Given:
//     jd      days, Julian day (UT or TT: the date is in the same scale)
//   Returned:
//     year    years, astronomical year (int32)
//     month   months, month 1..12 (int32; see note 3)
//     day     days, day of the month with the time of day as its fraction
//             (0.5 is noon)
//   Notes:
//     1. Every integer part is truncated toward zero.  Below jd = -0.5 the
//        fraction of the day is negative as modf splits it: gdate(-1.0) and
//        gdate(0.0) give the same year and month with days 0.5 and 1.5.
//     2. When jd + 0.5 is NaN or infinite, or its integer part lies outside
//        the int32 range, day is NaN and year and month are 0.
//     3. From jd -1463.25 on the month is 1..12; further back the same
//        arithmetic gives months below 1 and negative days.
//   Accuracy: exact: the date converted back to a Julian day is jd itself
//     (0 s over 1000-3000).
//   References: Meeus, Astronomical Algorithms, ch. 7.
CalendarDate gdate(double jd);

struct SiderealTime {
    double lst;   // hours, local mean sidereal time, not reduced
    double mst0;  // hours, Greenwich mean sidereal time at 0h UT, [0, 24)
};

// lst: local mean sidereal time of an instant, and Greenwich mean sidereal
// time at the 0h UT that begins its day.
//   Given:
//     lon    degrees, site longitude, positive east
//     jday   days, Julian day of the instant (UT)
//   Returned:
//     lst    hours, local mean sidereal time; not reduced (24 or more, or
//            negative, are possible)
//     mst0   hours, Greenwich mean sidereal time at 0h UT, [0, 24)
//   Notes:
//     1. The 0h of the day is trunc32(jday - 0.5) + 0.5, truncated toward
//        zero: for jday below 0.5 it is the following 0h, and the hours
//        since it are negative.
//     2. The polynomial is the IAU 1982 GMST at 0h UT with its coefficients
//        rounded (6.697374558 h + 2400.05133691 h T + 2.58622e-5 h T^2
//        - 1.7e-9 h T^3), and 1.0027379093 sidereal per UT.
//     3. Where jday - 0.5 is NaN, infinite or outside the int32 range, both
//        results are NaN.
//   Accuracy: against erfa.gmst82, lst within 1.13e-5 s and mst0 within
//     1.14e-5 s over 1900-2100 (1.87e-4 s and 1.89e-4 s over 1000-3000).
//   References: Aoki et al. 1982, A&A 105, 359 (IAU 1982 GMST).
SiderealTime lst(double lon, double jday);

// transit: time to observe an object within the dark window [tz, tv]: its
// meridian crossing if that falls inside, else the nearer edge.
//   Given:
//     gmst0   degrees, Greenwich mean sidereal time at 0h UT (mst0 * 15)
//     longn   degrees, site longitude, positive east
//     ra      hours, right ascension of the object
//     tz      hours UT, evening edge of the window, [0, 24)
//     tv      hours UT, morning edge of the window, [0, 24)
//   Returned:
//     time    hours UT, the time to observe; 0 when there is no window
//   Notes:
//     1. The crossing is ((15 ra - gmst0) - longn) / 15.04107 / 24 days,
//        brought into [0, 24] hours as a day fraction taken from 1 for a
//        negative count (exactly 24 for a negative whole number of days).
//     2. The count is divided by the sidereal rate before it is wrapped by
//        UT days, so each whole turn by which 15 ra - gmst0 - longn lies
//        outside [0, 360) degrees moves the crossing by 24 h less one
//        sidereal day (3 min 56 s).
//     3. tz < tv (window within one UT day): a crossing in [tz, tv] is
//        returned; one before tz or after tv gives the edge nearer across
//        midnight.  tz > tv (window across 0h): a crossing after tz or
//        before tv is returned; in between, the nearer edge.  Equal
//        distances give tv.
//     4. tz == tv, or a NaN edge, gives 0.  A NaN crossing gives 0 when
//        tz < tv and tv when tz > tv; a count that is NaN, infinite or
//        outside the int32 range makes the crossing NaN.
//     5. The edges are compared as they are: riseset's results must be
//        brought into [0, 24) first.
//   Accuracy: the crossing within 474 s of PyEphem's transit over 1900-2100
//     with gmst0 = mst0 * 15 as it comes, and within 2.99 s with gmst0
//     shifted by whole turns so that the angle of note 2 lies in [0, 360).
double transit(double gmst0, double longn, double ra, double tz, double tv);

struct TwilightTimes {
    double tz;  // hours UT, evening time, not reduced (up to about 36)
    double tv;  // hours UT, morning time, not reduced (down to about -12)
};

// riseset: evening and morning times at which the Sun's centre passes a
// depression below the horizon (18 degrees for astronomical twilight).
//   Given:
//     lonsun   radians, ecliptic longitude of the Sun (lon of sunpos)
//     ras      hours, right ascension of the Sun
//     des      degrees, declination of the Sun
//     longn    degrees, site longitude, positive east
//     lat      degrees, site latitude, positive north
//     sunalt   degrees, depression below the horizon, positive below
//   Returned:
//     tz       hours UT, evening time (after the Sun's transit); not
//              reduced, up to about 36
//     tv       hours UT, morning time (before the transit); not reduced,
//              down to about -12
//   Notes:
//     1. The Sun's transit takes the sidereal time at 0h as lonsun + 180
//        degrees and a solar rate of 15 degrees per hour, brought into
//        [0, 24] as transit's day fraction; the hour angle at the
//        depression is turned into hours at the sidereal rate 15.04107.
//        One declination serves the night; no refraction.
//     2. A cosine of the hour angle within [-1, 1] (bounds included) gives
//        tz = transit + hour angle and tv = transit - hour angle.  Outside (the Sun never reaches
//        the depression, or never leaves it) or NaN, both results are the Sun's transit + 12 h;
//        equal values, for which transit gives 0.
//     3. A day count that is NaN, infinite or outside the int32 range gives
//        NaN results.
//   Accuracy: with the Sun of sunpos and sunradec at local noon and a
//     depression of 18 degrees, tz within 11.2 min (RMS 5.73 min) and tv
//     within 9.47 min (RMS 5.61 min) of PyEphem, 1900-2100, |lat| <= 55.
TwilightTimes riseset(double lonsun, double ras, double des, double longn, double lat,
                      double sunalt);

}  // namespace quelm
