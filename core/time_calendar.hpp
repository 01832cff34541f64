// Time and calendar: Julian day and calendar date, sidereal time, transit
// within a night, evening and morning times of the Sun.
#pragma once

#include <cstdint>

namespace quelm {

// jday: Julian day of a date and time, Gregorian calendar for every date.
//   Given:  y   year (astronomical numbering)
//           m   month, 1..12 (no range check; m < 3 counts as 13, 14)
//           d   day of the month, may carry a fraction
//           h   hours UT
//   Returned: Julian day (days from noon)
double jday(double y, double m, double d, double h);

struct CalendarDate {
    std::int32_t year;   // astronomical year
    std::int32_t month;  // 1..12 from jd -1463.25 on; the arithmetic gives
                         // months below 1 (and negative days) further back
    double day;          // day of the month, time of day as its fraction
};

// gdate: calendar date of a Julian day; Julian calendar before
// 1582 October 15, Gregorian from then on.
//   Given:  jd  Julian day
//   Returned: (year, month, day)
// When jd + 0.5 is NaN or infinite, or its integer part lies outside the
// int32 range, day is NaN and year and month are 0.
CalendarDate gdate(double jd);

struct SiderealTime {
    double lst;   // hours, local mean sidereal time, not reduced
    double mst0;  // hours, Greenwich mean sidereal time at 0h UT, [0, 24)
};

// lst: local mean sidereal time (IAU 1982 polynomial, rounded coefficients).
//   Given:  lon   degrees, site longitude, positive east
//           jday  Julian day of the instant (UT)
//   Returned: (lst, mst0), both in hours
// Within 12 microseconds of time of the unrounded IAU 1982 GMST, 1900-2100.
SiderealTime lst(double lon, double jday);

// transit: time to observe an object within the dark window [tz, tv].
//   Given:  gmst0  degrees, Greenwich mean sidereal time at 0h UT
//           longn  degrees, site longitude, positive east
//           ra     hours, right ascension of the object
//           tz     hours UT, evening edge of the window, [0, 24)
//           tv     hours UT, morning edge of the window, [0, 24)
//   Returned: hours UT: the meridian crossing if inside the window, else
//             the nearer edge (tv on a tie); 0 when tz == tv or an edge
//             is NaN.  A NaN crossing gives 0 in a window within one day
//             and tv in a window across 0h.
// The crossing count is wrapped by UT days, so a crossing that needs a
// wrap is off by 24 h less one sidereal day (3.93 min).
double transit(double gmst0, double longn, double ra, double tz, double tv);

struct TwilightTimes {
    double tz;  // hours UT, evening time, not reduced (up to about 36)
    double tv;  // hours UT, morning time, not reduced (down to about -12)
};

// riseset: evening and morning times of the Sun at a depression.
//   Given:  lonsun  radians, ecliptic longitude of the Sun
//           ras     hours, right ascension of the Sun
//           des     degrees, declination of the Sun
//           longn   degrees, site longitude, positive east
//           lat     degrees, site latitude, positive north
//           sunalt  degrees, depression below the horizon, positive below
//   Returned: (tz, tv); both the Sun's transit + 12 h when the Sun never
//             reaches the depression (or stays beyond it all day), or when
//             coslha is NaN.
// Taking the Sun's true longitude for the sidereal time at 0h puts its
// transit up to about 8 min off; the twilight times come within about 10 min.
TwilightTimes riseset(double lonsun, double ras, double des, double longn, double lat,
                      double sunalt);

}  // namespace quelm
