// The type of quelmkit.vec's routines: NumPy's ufunc with one step before its
// call.  Arguments that NumPy takes itself (numbers, NumPy arrays and scalars,
// lists) go straight to NumPy, so that path costs a type check per argument.
// Any other argument (a Dask array) goes first to a hook that quelmkit.vec
// sets, which builds the lazy computation or answers NotImplemented to leave
// the call to NumPy and the arguments' own __array_ufunc__ as before.
#pragma once

#include "../host.hpp"

// After host.hpp, which brings in Python.h as NumPy's headers need.
#include <numpy/ndarrayobject.h>
#include <numpy/ufuncobject.h>

#if PY_VERSION_HEX < 0x03090000
#define Py_TPFLAGS_HAVE_VECTORCALL _Py_TPFLAGS_HAVE_VECTORCALL
#endif

namespace quelm::vec {

// quelmkit.vec's hook: hook(ufunc, args, kwargs or None); null until set.
inline PyObject* dispatch_hook = nullptr;

inline bool numpy_takes(PyObject* o) {
    return PyFloat_Check(o) || PyLong_Check(o) || PyArray_Check(o) ||
           PyArray_IsScalar(o, Generic) || PyList_Check(o) || PyTuple_Check(o);
}

inline PyObject* routine_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (dispatch_hook != nullptr) {
        const Py_ssize_t n = PyTuple_GET_SIZE(args);
        for (Py_ssize_t k = 0; k < n; ++k) {
            if (numpy_takes(PyTuple_GET_ITEM(args, k))) {
                continue;
            }
            // Held for the call: the hook may be replaced while it runs.
            PyObject* hook = dispatch_hook;
            Py_INCREF(hook);
            PyObject* r =
                PyObject_CallFunctionObjArgs(hook, self, args, kwargs ? kwargs : Py_None, nullptr);
            Py_DECREF(hook);
            if (r != Py_NotImplemented) {
                return r;  // the hook's result, or its exception
            }
            Py_DECREF(r);
            break;
        }
    }
    return PyUFunc_Type.tp_call(self, args, kwargs);
}

inline PyObject* set_dispatch(PyObject*, PyObject* hook) {
    if (hook != Py_None && !PyCallable_Check(hook)) {
        PyErr_SetString(PyExc_TypeError, "the dispatch hook must be callable or None");
        return nullptr;
    }
    Py_XDECREF(dispatch_hook);
    dispatch_hook = hook == Py_None ? nullptr : (Py_INCREF(hook), hook);
    Py_RETURN_NONE;
}

// A subtype of numpy.ufunc with the same layout, so that a ufunc made by
// NumPy can take it as its type; only tp_call differs.  Setting tp_call keeps
// the subtype from inheriting NumPy's vectorcall, which would bypass it.
inline PyTypeObject empty_type() {
    PyTypeObject t{};  // every slot empty but the header's reference count
    t.ob_base = PyVarObject{PyObject_HEAD_INIT(nullptr) 0};
    return t;
}

inline PyTypeObject routine_type = empty_type();

inline int ready_routine_type() {
    routine_type.tp_name = "quelmkit._vec.routine";
    routine_type.tp_base = &PyUFunc_Type;
    routine_type.tp_call = routine_call;
    routine_type.tp_flags = Py_TPFLAGS_DEFAULT;
    routine_type.tp_doc = "A NumPy ufunc that also takes Dask arrays, lazily (see quelmkit.vec).";
    if (PyType_Ready(&routine_type) < 0) {
        return -1;
    }
    if (routine_type.tp_basicsize != PyUFunc_Type.tp_basicsize ||
        PyType_HasFeature(&routine_type, Py_TPFLAGS_HAVE_VECTORCALL)) {
        PyErr_SetString(PyExc_SystemError, "quelmkit._vec.routine does not fit numpy.ufunc");
        return -1;
    }
    return 0;
}

// NumPy allocated f as a plain ufunc; from here on it is one of ours.
inline void make_routine(PyObject* f) {
#if PY_VERSION_HEX >= 0x030900A4
    Py_SET_TYPE(f, &routine_type);
#else
    Py_TYPE(f) = &routine_type;
#endif
}

}  // namespace quelm::vec
