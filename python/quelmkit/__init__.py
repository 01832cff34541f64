"""quelmkit: comet elements, ephemerides and night plans on the quelm
routines, and the routines as NumPy ufuncs (quelmkit.vec).

The interface (see docs/python.md): read_comets, select, site, ephemeris,
night and Table.  They are loaded on first use, so that importing the
package (as the command does before anything else) costs nothing.
"""

__version__ = "0.2.0"

_API = ("Table", "ephemeris", "night", "read_comets", "select", "site")

__all__ = ["__version__", *_API]


def __getattr__(name: str) -> object:
    if name in _API:
        from . import api

        return getattr(api, name)
    raise AttributeError(f"module 'quelmkit' has no attribute {name!r}")
