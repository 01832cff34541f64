"""The night's plan: dark windows, rising, transit and setting, the survey
of a night, choosing and ordering the comets, and the ephemeris rows."""
