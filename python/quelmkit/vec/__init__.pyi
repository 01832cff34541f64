# Written by tools/gen_routines.py from core/routines.def; do not edit by hand.
# Type stubs for quelmkit.vec: the quelm3 routines as NumPy ufuncs.
#
# Each name is a numpy.ufunc with the arguments of the quelm3 routine of the
# same name, in the same order, by position.  Float64 in and out; gdate's
# year and month are int32.  Scalars in give NumPy scalars out; arrays in
# give arrays, broadcast together.  A routine of n results returns a tuple
# of n arrays.  The ufunc keywords (out=, where=, dtype=, ...) pass through.
# The classes below are protocols for the type checker only; at run time
# every routine is a numpy.ufunc (of a subtype whose call also takes Dask
# arrays, giving Dask arrays: see quelmkit.vec).

from typing import Any, List, Protocol, Tuple, Union, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

_Scalar = Union[float, int, np.floating[Any], np.integer[Any]]
_F = np.float64
_A = NDArray[np.float64]

__all__ = [
    "jday",
    "gdate",
    "lst",
    "truear",
    "finddt",
    "sunpos",
    "suncoords",
    "sunrade",
    "objradec",
    "transit",
    "riseset",
    "objaltaaz",
    "moonpos",
    "sunradec",
    "appradec",
    "normradec",
    "phasec",
    "extcalc",
    "phasemag",
    "fwscmag",
    "centr",
    "centrin",
    "centrout",
    "pythc",
    "pytha",
]

class _UFunc(Protocol):
    @property
    def __name__(self) -> str: ...
    @property
    def nin(self) -> int: ...
    @property
    def nout(self) -> int: ...
    @property
    def nargs(self) -> int: ...
    @property
    def ntypes(self) -> int: ...
    @property
    def types(self) -> List[str]: ...

class _Jday(_UFunc, Protocol):
    @overload
    def __call__(self, y: _Scalar, m: _Scalar, d: _Scalar, h: _Scalar, /, **kwargs: Any) -> _F: ...
    @overload
    def __call__(
        self,
        y: ArrayLike,
        m: ArrayLike,
        d: ArrayLike,
        h: ArrayLike,
        /,
        **kwargs: Any,
    ) -> _A: ...

class _Gdate(_UFunc, Protocol):
    @overload
    def __call__(self, jd: _Scalar, /, **kwargs: Any) -> Tuple[np.int32, np.int32, _F]: ...
    @overload
    def __call__(
        self,
        jd: ArrayLike,
        /,
        **kwargs: Any,
    ) -> Tuple[NDArray[np.int32], NDArray[np.int32], _A]: ...

class _Lst(_UFunc, Protocol):
    @overload
    def __call__(self, lon: _Scalar, jday: _Scalar, /, **kwargs: Any) -> Tuple[_F, _F]: ...
    @overload
    def __call__(self, lon: ArrayLike, jday: ArrayLike, /, **kwargs: Any) -> Tuple[_A, _A]: ...

class _Truear(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        q: _Scalar,
        e: _Scalar,
        dt: _Scalar,
        peri: _Scalar,
        node: _Scalar,
        incl: _Scalar,
        /,
        **kwargs: Any,
    ) -> Tuple[_F, _F, _F]: ...
    @overload
    def __call__(
        self,
        q: ArrayLike,
        e: ArrayLike,
        dt: ArrayLike,
        peri: ArrayLike,
        node: ArrayLike,
        incl: ArrayLike,
        /,
        **kwargs: Any,
    ) -> Tuple[_A, _A, _A]: ...

class _Finddt(_UFunc, Protocol):
    @overload
    def __call__(self, r: _Scalar, q: _Scalar, e: _Scalar, /, **kwargs: Any) -> _F: ...
    @overload
    def __call__(self, r: ArrayLike, q: ArrayLike, e: ArrayLike, /, **kwargs: Any) -> _A: ...

class _Sunpos(_UFunc, Protocol):
    @overload
    def __call__(self, ddays: _Scalar, /, **kwargs: Any) -> Tuple[_F, _F, _F, _F]: ...
    @overload
    def __call__(self, ddays: ArrayLike, /, **kwargs: Any) -> Tuple[_A, _A, _A, _A]: ...

class _Suncoords(_UFunc, Protocol):
    @overload
    def __call__(self, lonsun: _Scalar, rs: _Scalar, /, **kwargs: Any) -> Tuple[_F, _F]: ...
    @overload
    def __call__(self, lonsun: ArrayLike, rs: ArrayLike, /, **kwargs: Any) -> Tuple[_A, _A]: ...

class _Sunrade(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        xs: _Scalar,
        ys: _Scalar,
        ecl: _Scalar,
        /,
        **kwargs: Any,
    ) -> Tuple[_F, _F]: ...
    @overload
    def __call__(
        self,
        xs: ArrayLike,
        ys: ArrayLike,
        ecl: ArrayLike,
        /,
        **kwargs: Any,
    ) -> Tuple[_A, _A]: ...

class _Objradec(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        r: _Scalar,
        lonecl: _Scalar,
        latecl: _Scalar,
        xs: _Scalar,
        ys: _Scalar,
        ecl: _Scalar,
        /,
        **kwargs: Any,
    ) -> Tuple[_F, _F, _F]: ...
    @overload
    def __call__(
        self,
        r: ArrayLike,
        lonecl: ArrayLike,
        latecl: ArrayLike,
        xs: ArrayLike,
        ys: ArrayLike,
        ecl: ArrayLike,
        /,
        **kwargs: Any,
    ) -> Tuple[_A, _A, _A]: ...

class _Transit(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        gmst0: _Scalar,
        longn: _Scalar,
        ra: _Scalar,
        tz: _Scalar,
        tv: _Scalar,
        /,
        **kwargs: Any,
    ) -> _F: ...
    @overload
    def __call__(
        self,
        gmst0: ArrayLike,
        longn: ArrayLike,
        ra: ArrayLike,
        tz: ArrayLike,
        tv: ArrayLike,
        /,
        **kwargs: Any,
    ) -> _A: ...

class _Riseset(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        lonsun: _Scalar,
        ras: _Scalar,
        des: _Scalar,
        longn: _Scalar,
        lat: _Scalar,
        sunalt: _Scalar,
        /,
        **kwargs: Any,
    ) -> Tuple[_F, _F]: ...
    @overload
    def __call__(
        self,
        lonsun: ArrayLike,
        ras: ArrayLike,
        des: ArrayLike,
        longn: ArrayLike,
        lat: ArrayLike,
        sunalt: ArrayLike,
        /,
        **kwargs: Any,
    ) -> Tuple[_A, _A]: ...

class _Objaltaaz(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        lst: _Scalar,
        ra: _Scalar,
        de: _Scalar,
        lat: _Scalar,
        /,
        **kwargs: Any,
    ) -> Tuple[_F, _F]: ...
    @overload
    def __call__(
        self,
        lst: ArrayLike,
        ra: ArrayLike,
        de: ArrayLike,
        lat: ArrayLike,
        /,
        **kwargs: Any,
    ) -> Tuple[_A, _A]: ...

class _Moonpos(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        ddays: _Scalar,
        ecl: _Scalar,
        /,
        **kwargs: Any,
    ) -> Tuple[_F, _F, _F, _F, _F]: ...
    @overload
    def __call__(
        self,
        ddays: ArrayLike,
        ecl: ArrayLike,
        /,
        **kwargs: Any,
    ) -> Tuple[_A, _A, _A, _A, _A]: ...

class _Sunradec(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        r: _Scalar,
        lon: _Scalar,
        ecl: _Scalar,
        /,
        **kwargs: Any,
    ) -> Tuple[_F, _F]: ...
    @overload
    def __call__(
        self,
        r: ArrayLike,
        lon: ArrayLike,
        ecl: ArrayLike,
        /,
        **kwargs: Any,
    ) -> Tuple[_A, _A]: ...

class _Appradec(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        ra: _Scalar,
        de: _Scalar,
        jday: _Scalar,
        /,
        **kwargs: Any,
    ) -> Tuple[_F, _F]: ...
    @overload
    def __call__(
        self,
        ra: ArrayLike,
        de: ArrayLike,
        jday: ArrayLike,
        /,
        **kwargs: Any,
    ) -> Tuple[_A, _A]: ...

class _Normradec(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        ra: _Scalar,
        de: _Scalar,
        jday: _Scalar,
        /,
        **kwargs: Any,
    ) -> Tuple[_F, _F]: ...
    @overload
    def __call__(
        self,
        ra: ArrayLike,
        de: ArrayLike,
        jday: ArrayLike,
        /,
        **kwargs: Any,
    ) -> Tuple[_A, _A]: ...

class _Phasec(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        rs: _Scalar,
        r: _Scalar,
        dist: _Scalar,
        /,
        **kwargs: Any,
    ) -> Tuple[_F, _F]: ...
    @overload
    def __call__(
        self,
        rs: ArrayLike,
        r: ArrayLike,
        dist: ArrayLike,
        /,
        **kwargs: Any,
    ) -> Tuple[_A, _A]: ...

class _Extcalc(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        extinct: _Scalar,
        alth: _Scalar,
        elevation: _Scalar,
        /,
        **kwargs: Any,
    ) -> _F: ...
    @overload
    def __call__(
        self,
        extinct: ArrayLike,
        alth: ArrayLike,
        elevation: ArrayLike,
        /,
        **kwargs: Any,
    ) -> _A: ...

class _Phasemag(_UFunc, Protocol):
    @overload
    def __call__(self, phasea: _Scalar, /, **kwargs: Any) -> _F: ...
    @overload
    def __call__(self, phasea: ArrayLike, /, **kwargs: Any) -> _A: ...

class _Fwscmag(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        phasea: _Scalar,
        d2g: _Scalar,
        gf: _Scalar,
        gb: _Scalar,
        kk: _Scalar,
        /,
        **kwargs: Any,
    ) -> _F: ...
    @overload
    def __call__(
        self,
        phasea: ArrayLike,
        d2g: ArrayLike,
        gf: ArrayLike,
        gb: ArrayLike,
        kk: ArrayLike,
        /,
        **kwargs: Any,
    ) -> _A: ...

class _Centr(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        x: _Scalar,
        x0: _Scalar,
        y: _Scalar,
        y0: _Scalar,
        /,
        **kwargs: Any,
    ) -> Tuple[_F, _F, _F]: ...
    @overload
    def __call__(
        self,
        x: ArrayLike,
        x0: ArrayLike,
        y: ArrayLike,
        y0: ArrayLike,
        /,
        **kwargs: Any,
    ) -> Tuple[_A, _A, _A]: ...

class _Centrin(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        x: _Scalar,
        x0: _Scalar,
        xs: _Scalar,
        y: _Scalar,
        y0: _Scalar,
        ys: _Scalar,
        /,
        **kwargs: Any,
    ) -> _F: ...
    @overload
    def __call__(
        self,
        x: ArrayLike,
        x0: ArrayLike,
        xs: ArrayLike,
        y: ArrayLike,
        y0: ArrayLike,
        ys: ArrayLike,
        /,
        **kwargs: Any,
    ) -> _A: ...

class _Centrout(_UFunc, Protocol):
    @overload
    def __call__(
        self,
        x0: _Scalar,
        y0: _Scalar,
        i: _Scalar,
        j: _Scalar,
        /,
        **kwargs: Any,
    ) -> _F: ...
    @overload
    def __call__(
        self,
        x0: ArrayLike,
        y0: ArrayLike,
        i: ArrayLike,
        j: ArrayLike,
        /,
        **kwargs: Any,
    ) -> _A: ...

class _Pythc(_UFunc, Protocol):
    @overload
    def __call__(self, a: _Scalar, b: _Scalar, /, **kwargs: Any) -> _F: ...
    @overload
    def __call__(self, a: ArrayLike, b: ArrayLike, /, **kwargs: Any) -> _A: ...

class _Pytha(_UFunc, Protocol):
    @overload
    def __call__(self, b: _Scalar, c: _Scalar, /, **kwargs: Any) -> _F: ...
    @overload
    def __call__(self, b: ArrayLike, c: ArrayLike, /, **kwargs: Any) -> _A: ...

# Time and calendar
jday: _Jday
gdate: _Gdate
lst: _Lst

# Minor-body orbits
truear: _Truear
finddt: _Finddt

# Sun
sunpos: _Sunpos
suncoords: _Suncoords
sunrade: _Sunrade

# Geocentric place
objradec: _Objradec

# Transit, rising and setting
transit: _Transit
riseset: _Riseset

# Horizontal coordinates
objaltaaz: _Objaltaaz

# Moon and the Sun's equatorial place
moonpos: _Moonpos
sunradec: _Sunradec

# Precession
appradec: _Appradec
normradec: _Normradec

# Photometry
phasec: _Phasec
extcalc: _Extcalc
phasemag: _Phasemag
fwscmag: _Fwscmag

# Image geometry
centr: _Centr
centrin: _Centrin
centrout: _Centrout
pythc: _Pythc
pytha: _Pytha
