"""The bounds that --check holds each figure to: the largest error measured
with the library versions named in the report, with some margin.  Keys are
the row identifiers of the report; units are those of the row."""

BOUNDS = {
    # time and calendar
    "jday-1900": 5e-5,
    "jday-1000": 5e-5,
    "gdate-1900": 1e-6,
    "gdate-1000": 1e-6,
    "lst-1900": 5e-5,
    "lst-1000": 5e-4,
    "mst0-1900": 5e-5,
    "mst0-1000": 5e-4,
    # Sun
    "sun-lon-1900": 40.0,
    "sun-lon-1000": 200.0,
    "sun-r-1900": 1.2e-4,
    "sun-r-1000": 1.2e-4,
    "sun-radec-1900": 40.0,
    "sun-radec-1000": 200.0,
    "sun-ecl-1900": 0.1,
    "sun-ecl-1000": 3.0,
    # Moon
    "moon-lon-1900": 500.0,
    "moon-lon-1000": 1500.0,
    "moon-lat-1900": 300.0,
    "moon-lat-1000": 400.0,
    "moon-r-1900": 0.3,
    "moon-r-1000": 0.3,
    "moon-radec-1900": 500.0,
    "moon-radec-1000": 1500.0,
    # precession
    "appradec-1900": 0.001,
    "appradec-1000": 0.3,
    "normradec-1900": 0.001,
    "normradec-1000": 0.3,
    "iau76-iau06-1900": 0.5,
    "iau76-iau06-1000": 5.0,
    # horizontal coordinates
    "objaltaaz-az": 1e-8,
    "objaltaaz-alt": 1e-8,
    "objaltaaz-alt-low": 1e-8,
    "refraction-model": 10.0,
    # orbits
    "truear-ell": 1e-6,
    "truear-ell-high": 5e-4,
    "truear-par": 1e-5,
    "truear-near": 3e-4,
    "truear-near-wide": 0.002,
    "truear-hyp": 0.011,  # the switch's 0.01" in direction and 1e-9 (2e-4") in r
    "finddt-ell": 1e-8,
    "finddt-par": 1e-4,
    "finddt-hyp": 1e-10,
    "finddt-hyp-rel": 1e-10,
    # comets
    "chain-asis": 8000.0,
    "chain-j2000": 70.0,
    "chain-dist": 3e-4,
    "chain-ephem": 120.0,
    # planning
    "riseset-tz": 15.0,
    "riseset-tv": 15.0,
    "transit": 600.0,
    "transit-reduced": 5.0,
    "chain-1i": 70.0,
}
