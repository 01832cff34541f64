"""The sky: time scales, the element format, orbits and places, the Sun,
the Earth and the Moon, apparent places, photometry."""
