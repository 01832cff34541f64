"""The routine table of the host modules: names, argument counts and result
shapes in their fixed order, shared by the boundary and parity tests."""

# (name, number of arguments, result format)
ROUTINES = [
    ("jday", 4, "d"),
    ("gdate", 1, "iid"),
    ("lst", 2, "dd"),
    ("truear", 6, "ddd"),
    ("finddt", 3, "d"),
    ("sunpos", 1, "dddd"),
    ("suncoords", 2, "dd"),
    ("sunrade", 3, "dd"),
    ("objradec", 6, "ddd"),
    ("transit", 5, "d"),
    ("riseset", 6, "dd"),
    ("objaltaaz", 4, "dd"),
    ("moonpos", 2, "ddddd"),
    ("sunradec", 3, "dd"),
    ("appradec", 3, "dd"),
    ("normradec", 3, "dd"),
    ("phasec", 3, "dd"),
    ("extcalc", 3, "d"),
    ("phasemag", 1, "d"),
    ("fwscmag", 5, "d"),
    ("centr", 4, "ddd"),
    ("centrin", 6, "d"),
    ("centrout", 4, "d"),
    ("pythc", 2, "d"),
    ("pytha", 2, "d"),
]

NAMES = [name for name, _, _ in ROUTINES]
ARITY = {name: n for name, n, _ in ROUTINES}
