// Photometry: phase and forward-scattering corrections for comets, and
// the atmospheric extinction.  Results in magnitudes.
#pragma once

namespace quelm {

struct PhaseCorrections {
    double phasec;    // mag, +2.5 log10 of the phase polynomial
    double forwscac;  // mag, +2.5 log10 of the scattering function
};

// phasec: phase angle from three distances, then both corrections with the
// built-in scattering parameters gf = 0.9, gb = -0.6, kk = 0.95, d2g = 1.
//   Given:  rs    Sun-Earth distance
//           r     Sun-comet distance
//           dist  Earth-comet distance (any one unit for all three)
//   Returned: (phasec, forwscac); NaN for distances that form no triangle.
PhaseCorrections phasec(double rs, double r, double dist);

// phasemag: phase correction, +2.5 log10 P(phasea).
//   Given:  phasea  degrees, used unreduced
//   Returned: mag
double phasemag(double phasea);

// fwscmag: forward-scattering term, -2.5 log10 of the scattering function
// (two Henyey-Greenstein terms and gas, normalised to 1 at 90 degrees).
//   Given:  phasea  degrees
//           d2g     dust-to-gas ratio at 90 degrees
//           gf, gb  asymmetry of the forward and backward terms
//           kk      weight of the forward term
//   Returned: mag
double fwscmag(double phasea, double d2g, double gf, double gb, double kk);

// extcalc: extinction with the Rozenberg air mass (40 at the horizon).
//   Given:  extinct    mag per air mass, aerosol coefficient at sea level, 1 um
//           alth       degrees, altitude of the object
//           elevation  metres, height of the site
//   Returned: mag.  Below about -2.18 degrees the air mass turns negative.
double extcalc(double extinct, double alth, double elevation);

}  // namespace quelm
