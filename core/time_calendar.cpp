#include "time_calendar.hpp"

#include <cmath>

#include "helpers.hpp"

namespace quelm {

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
    const double N = trunc32((m + 1) * 30.6001) + trunc32(y * 365.25);
    const double jd1 = (N + d) + 1720994.5;
    return jd1 + B;
}

CalendarDate gdate(double jd) {
    double I;
    const double F = std::modf(jd + 0.5, &I);
    I = trunc32(I);
    double B;
    if (I > 2299160) {  // from 1582 October 15, 0h: Gregorian
        const double A = std::trunc((I - 1867216.25) / 36524.25);
        B = ((I + 1) + A) - std::trunc(0.25 * A);
    } else {
        B = I;
    }
    const double C = B + 1524;
    const double D = std::trunc((C - 122.1) / 365.25);
    const double E = std::trunc(365.25 * D);
    const double G = std::trunc((C - E) / 30.6001);
    const double day = ((C - E) + F) - std::trunc(30.6001 * G);
    const std::int32_t month = (G < 13.5) ? trunc32_int(G - 1) : trunc32_int(G - 13);
    const std::int32_t year = (month > 2) ? trunc32_int(D - 4716) : trunc32_int(D - 4715);
    return CalendarDate{year, month, day};
}

SiderealTime lst(double lon, double jday) {
    const double jday0 = trunc32(jday - 0.5) + 0.5;
    const double t3 = (jday0 - 2451545) / 36525;
    const double dhour = 24 * (jday - jday0);
    double mst0 = ((2400.05133691 * t3 + 6.697374558) + (t3 * t3) * 2.58622e-05) -
                  std::pow(t3, 3) * 1.7e-09;
    const double q = mst0 / 24;
    mst0 = (q - trunc32(q)) * 24;
    if (mst0 < 0) {
        mst0 = mst0 + 24;
    }
    const double lst = (dhour * 1.0027379093 + mst0) + lon / 15;
    return SiderealTime{lst, mst0};
}

double dayfraction_hours(double x) {
    const double f = x - trunc32(x);
    if (x < 0) {
        return (f + 1) * 24;
    }
    return f * 24;
}

double transit(double gmst0, double longn, double ra, double tz, double tv) {
    // Days after 0h UT at which the local sidereal time equals ra.
    const double t = dayfraction_hours(((15 * ra - gmst0) - longn) / 15.04107 / 24);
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
    // The Sun's transit; its divisor is 15, not the sidereal 15.04107.
    const double utsuns = dayfraction_hours(((ras * 15 - gmst0) - longn) / 15 / 24);
    const double coslha =
        (std::sin(-sunalt / 180 * pi) - std::sin(lat / 180 * pi) * std::sin(des / 180 * pi)) /
        (std::cos(lat / 180 * pi) * std::cos(des / 180 * pi));
    if (coslha >= -1 && coslha <= 1) {
        const double lha = std::acos(coslha) / pi * 180 / 15.04107;
        return TwilightTimes{utsuns + lha, utsuns - lha};
    }
    return TwilightTimes{utsuns + 12, utsuns + 12};
}

}  // namespace quelm
