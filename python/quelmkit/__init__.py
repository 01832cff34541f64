"""quelmkit: comet elements, ephemerides and night plans on the quelm
routines, and the routines as NumPy ufuncs (quelmkit.vec)."""

__version__ = "0.2.0"
