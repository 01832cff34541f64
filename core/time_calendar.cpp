#include "time_calendar.hpp"

#include <cmath>

#include "helpers.hpp"

namespace quelm {

namespace {

// The calendar algorithm's constants: days in a Julian year, the mean month
// of the year counted from March (30.6001 rather than 30.6, so that a product
// that is a whole number of days cannot round below it and truncate a day
// short), and the Julian day at which the day count starts.
constexpr double days_per_year = 365.25;
constexpr double days_per_month = 30.6001;
constexpr double jd_origin = 1720994.5;

// The day count of 1582 October 4, the last day of the Julian calendar; the
// Gregorian calendar begins on October 15.
constexpr double last_julian_day = 2299160;

// The Gregorian correction of gdate: days per Gregorian century, and the
// Julian day count from which its centuries are counted.
constexpr double days_per_gregorian_century = 36524.25;
constexpr double gregorian_origin = 1867216.25;

// J2000.0 as a Julian day, and days per Julian century.
constexpr double j2000 = 2451545;
constexpr double days_per_century = 36525;

// GMST at 0h UT, hours, in Julian centuries T from J2000.0 (IAU 1982 with
// rounded coefficients): gmst0_a + gmst0_b T + gmst0_c T^2 - gmst0_d T^3.
constexpr double gmst0_a = 6.697374558;
constexpr double gmst0_b = 2400.05133691;
constexpr double gmst0_c = 2.58622e-05;
constexpr double gmst0_d = 1.7e-09;

// Sidereal time gained per unit of UT, and the Earth's rotation in degrees
// per hour of UT (15 times that ratio, rounded).
constexpr double sidereal_per_ut = 1.0027379093;
constexpr double sidereal_deg_per_hour = 15.04107;

// Hours of one day, [0, 24], from a count of days: the fraction of x,
// taken from 1 when x is negative (24 exactly for a negative whole number).
double dayfraction_hours(double x) {
    const double f = x - trunc32(x);
    if (x < 0) {
        return (f + 1) * 24;
    }
    return f * 24;
}

}  // namespace

double jday(double y, double m, double d, double h) {
    // January and February count as months 13 and 14 of the year before.
    if (m < 3) {
        y = y - 1;
        m = m + 12;
    }
    const double A = trunc32(y / 100);
    const double B = trunc32(0.25 * A) + (2 - A);
    d = h / 24 + d;
    // Both terms are below 2^31 in magnitude, so their sum is exact in a
    // double: the 32-bit sum where it fits, and no wrap-around where not.
    const double N = trunc32((m + 1) * days_per_month) + trunc32(y * days_per_year);
    const double jd1 = (N + d) + jd_origin;
    return jd1 + B;
}

CalendarDate gdate(double jd) {
    double I;
    const double F = std::modf(jd + 0.5, &I);
    I = trunc32(I);
    double B;
    if (I > last_julian_day) {  // from 1582 October 15, 0h: Gregorian
        const double A = std::trunc((I - gregorian_origin) / days_per_gregorian_century);
        B = ((I + 1) + A) - std::trunc(0.25 * A);
    } else {
        B = I;
    }
    const double C = B + 1524;
    const double D = std::trunc((C - 122.1) / days_per_year);
    const double E = std::trunc(days_per_year * D);
    const double G = std::trunc((C - E) / days_per_month);
    const double day = ((C - E) + F) - std::trunc(days_per_month * G);
    const std::int32_t month = (G < 13.5) ? trunc32_int(G - 1) : trunc32_int(G - 13);
    const std::int32_t year = (month > 2) ? trunc32_int(D - 4716) : trunc32_int(D - 4715);
    return CalendarDate{year, month, day};
}

SiderealTime lst(double lon, double jday) {
    const double jday0 = trunc32(jday - 0.5) + 0.5;
    const double t3 = (jday0 - j2000) / days_per_century;
    const double dhour = 24 * (jday - jday0);
    double mst0 = ((gmst0_b * t3 + gmst0_a) + (t3 * t3) * gmst0_c) - std::pow(t3, 3) * gmst0_d;
    const double q = mst0 / 24;
    mst0 = (q - trunc32(q)) * 24;
    if (mst0 < 0) {
        mst0 = mst0 + 24;
    }
    const double lst = (dhour * sidereal_per_ut + mst0) + lon / 15;
    return SiderealTime{lst, mst0};
}

double transit(double gmst0, double longn, double ra, double tz, double tv) {
    // Days after 0h UT at which the local sidereal time equals ra.
    const double t = dayfraction_hours(((15 * ra - gmst0) - longn) / sidereal_deg_per_hour / 24);
    if (tz < tv) {  // window within one UT day
        if (tz <= t && t <= tv) {
            return t;
        }
        if (t < tz) {
            const double dt1 = tz - t;
            const double dt2 = (24 - tv) + t;
            return dt1 < dt2 ? tz : tv;
        }
        if (t > tv) {
            const double dt1 = (24 - t) + tz;
            const double dt2 = t - tv;
            return dt1 < dt2 ? tz : tv;
        }
        return 0;  // NaN crossing time
    }
    if (tz > tv) {  // window spans 0h UT
        if (t > tz || t < tv) {
            return t;
        }
        const double dt1 = tz - t;
        const double dt2 = t - tv;
        return dt1 < dt2 ? tz : tv;  // a NaN crossing falls through to tv
    }
    return 0;  // no window: equal edges, or a NaN edge
}

TwilightTimes riseset(double lonsun, double ras, double des, double longn, double lat,
                      double sunalt) {
    const double gmst0 = lonsun / pi * 180 + 180;
    // The Sun's transit; its divisor is 15, not sidereal_deg_per_hour.
    const double utsuns = dayfraction_hours(((ras * 15 - gmst0) - longn) / 15 / 24);
    const double coslha =
        (std::sin(-sunalt / 180 * pi) - std::sin(lat / 180 * pi) * std::sin(des / 180 * pi)) /
        (std::cos(lat / 180 * pi) * std::cos(des / 180 * pi));
    if (coslha >= -1 && coslha <= 1) {
        const double lha = std::acos(coslha) / pi * 180 / sidereal_deg_per_hour;
        return TwilightTimes{utsuns + lha, utsuns - lha};
    }
    return TwilightTimes{utsuns + 12, utsuns + 12};
}

}  // namespace quelm
