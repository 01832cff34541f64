"""Tools built on the quelm3 routines: comet elements, ephemerides, arrays."""
