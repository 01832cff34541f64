// The host's API as each deliverable must call it: quelm3 uses the
// size-clean parse and build calls, the legacy quelm the plain ones.
#pragma once

#if defined(QUELM_LEGACY)
#include <Python.h>
#else
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#endif

namespace quelm::host {

template <class... Out>
inline int parse(PyObject* args, const char* format, Out... out) {
#if !defined(QUELM_LEGACY) && PY_VERSION_HEX < 0x030D0000
    return _PyArg_ParseTuple_SizeT(args, format, out...);
#else
    // Python 3.13 declares the size-clean calls only under the plain names.
    return PyArg_ParseTuple(args, format, out...);
#endif
}

template <class... In>
inline PyObject* build(const char* format, In... in) {
#if !defined(QUELM_LEGACY) && PY_VERSION_HEX < 0x030D0000
    return _Py_BuildValue_SizeT(format, in...);
#else
    return Py_BuildValue(format, in...);
#endif
}

}  // namespace quelm::host
