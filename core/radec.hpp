// The right ascension and declination that sunrade, sunradec, appradec and
// normradec return.
#pragma once

namespace quelm {

// Right ascension (hours, [0, 24) up to rounding) and declination (degrees).
struct RaDec {
    double ra, de;
};

}  // namespace quelm
