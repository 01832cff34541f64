// Photometry: phase and forward-scattering corrections for comets, and the
// atmospheric extinction.  Results in magnitudes; phase angles in degrees.
//
// These are empirical models defined by their formulas: there is no
// independent value to measure them against, and their accuracy is that of
// the models.
#pragma once

namespace quelm {

struct PhaseCorrections {
    double phasec;    // mag, +2.5 log10 of the phase polynomial
    double forwscac;  // mag, +2.5 log10 of the scattering function
};

// phasec: a comet's phase angle from three distances, and two magnitude
// corrections for it: the phase polynomial and the forward scattering with
// the built-in parameters gf = 0.9, gb = -0.6, kk = 0.95, d2g = 1.
//   Given:
//     rs         AU, Sun-Earth distance (r of sunpos)
//     r          AU, Sun-comet distance (r of truear)
//     dist       AU, Earth-comet distance (dist of objradec); any one unit
//                serves for all three
//   Returned:
//     phasec     mag, phase correction, +2.5 log10 P(phase angle)
//     forwscac   mag, forward-scattering correction, +2.5 log10 of the
//                scattering function
//   Notes:
//     1. The phase angle, in [0, 180] degrees, is the angle at the comet by
//        the law of cosines.
//     2. phasec is phasemag of that angle within 1e-13 mag (its square and
//        cube are formed as products, not powers; 6e-14 mag at most over
//        100,000 random triangles, near 90 degrees); forwscac is
//        exactly -fwscmag(angle, 1, 0.9, -0.6, 0.95).
//     3. Distances that form no triangle, and a zero r or dist, give
//        (NaN, NaN).
PhaseCorrections phasec(double rs, double r, double dist);

// phasemag: the phase correction for a phase angle the caller gives.
//   Given:
//     phasea   degrees, phase angle, used without reduction or range test
//   Returned:
//     mag      mag, +2.5 log10 P(phasea), with P(t) = 1.05 - 0.06 t
//              + 0.00289 t^2 - 7.81e-5 t^3 + 1.12e-6 t^4 - 7.77e-9 t^5
//              + 2.11e-11 t^6
//   Notes:
//     1. P is positive for every real t (least value about 0.414, at 50
//        degrees), so the result is finite for every finite phasea.
//     2. The terms are summed from left to right; t^3 to t^6 are powers.
double phasemag(double phasea);

// fwscmag: the forward-scattering term for a phase angle: two
// Henyey-Greenstein terms (forward and backward), each normalised to 1 at
// 90 degrees, mixed with an isotropic gas contribution.  The sign is that of
// -2.5 log10, the opposite of phasec's.
//   Given:
//     phasea   degrees, phase angle
//     d2g      dust-to-gas ratio at a phase angle of 90 degrees
//     gf       asymmetry parameter of the forward term
//     gb       asymmetry parameter of the backward term
//     kk       weight of the forward term (the backward term has 1 - kk)
//   Returned:
//     mag      mag, -2.5 log10 of the scattering function
//   Notes:
//     1. The result is 0 to rounding at 90 degrees for every positive d2g
//        (at most 1.2e-15 mag measured).
//     2. d2g = 0 gives NaN; a zero scattering function gives +inf, a
//        negative one NaN; a zero denominator (gf = 1 at 180 degrees, gb = -1
//        at 0) makes that term infinite, and with a positive weight the
//        result is -inf.
//   References: Henyey and Greenstein 1941, ApJ 93, 70 (the phase function).
double fwscmag(double phasea, double d2g, double gf, double gb, double kk);

// extcalc: atmospheric extinction at an altitude for a site at an elevation:
// Rayleigh scattering (scale height 7.996 km), ozone (0.016 mag) and aerosols
// (scale height 1.5 km) at the zenith, times the Rozenberg air mass.
//   Given:
//     extinct     mag per air mass, aerosol extinction coefficient at sea
//                 level, referred to 1 um (carried to 0.51 um by the factor
//                 0.51^-1.3 = 2.3997100540493026); 0.05 is a clear site
//     alth        degrees, altitude of the object (alt of objaltaaz)
//     elevation   metres, height of the site above sea level
//   Returned:
//     extcorr     mag, extinction at that altitude
//   Notes:
//     1. The air mass is 1 / (cos z + 0.025 exp(-11 cos z)): just under 1 at
//        the zenith (by about 4.2e-7) and 40 at the horizon.
//     2. No branch: below the horizon the air mass grows without bound
//        toward about -2.18 degrees and turns negative below it, and so does
//        the result.  A negative elevation or extinct is used as it is; NaN
//        gives NaN.
//   References: Rozenberg, Twilight (1966), for the air mass.
double extcalc(double extinct, double alth, double elevation);

}  // namespace quelm
