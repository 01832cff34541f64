// quelmkit._vec: every quelm3 routine as a NumPy ufunc with the same name
// and argument order.  Each has the one float64 loop that ufunc<F> builds
// from the core function itself, so arrays get the scalar routine's bits.
#include "dispatch.hpp"
#include "loop.hpp"
#include "routines.hpp"

// After dispatch.hpp and loop.hpp, which bring in Python.h as NumPy's
// headers need.
#include <numpy/ndarrayobject.h>
#include <numpy/ufuncobject.h>

namespace {

PyMethodDef vec_methods[] = {
    {"_set_dispatch", quelm::vec::set_dispatch, METH_O,
     "_set_dispatch(hook): hook(ufunc, args, kwargs) takes the calls with arguments that NumPy\n"
     "does not take itself, or returns NotImplemented to hand them to NumPy; None removes it."},
    {nullptr, nullptr, 0, nullptr}  // sentinel
};

PyModuleDef vec_module = {
    PyModuleDef_HEAD_INIT,
    "quelmkit._vec",
    "The quelm3 routines as NumPy ufuncs: float64 in and out (gdate's year and\n"
    "month int32), broadcasting, out=; element by element the bits of quelm3.",
    -1,
    vec_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

template <auto F>
struct ufunc_tables {
    // NumPy keeps these pointers for the life of the ufunc.
    static inline PyUFuncGenericFunction loops[1] = {&quelm::vec::ufunc<F>::loop};
    static inline void* data[1] = {nullptr};
};

}  // namespace

// Exported explicitly: before 3.9 the host's PyMODINIT_FUNC sets no
// visibility, and everything else here is hidden.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__vec(void) {
    if (_import_array() < 0 || _import_umath() < 0) {
        return nullptr;  // NumPy's own import error is set
    }
    if (quelm::vec::ready_routine_type() < 0) {
        return nullptr;
    }
    PyObject* module = PyModule_Create(&vec_module);
    if (module == nullptr) {
        return nullptr;
    }
    // The same loops as plain NumPy ufuncs, without the dispatch step: the
    // baseline of the benchmarks' per-call overhead.
    PyObject* plain = PyDict_New();
    bool ok = plain != nullptr && PyModule_AddObject(module, "_numpy", plain) == 0;
    if (!ok) {
        Py_XDECREF(plain);
    }
    quelm::vec::for_each_routine([&](auto routine, const char* name, const char* doc) {
        constexpr auto F = decltype(routine)::function;
        using U = quelm::vec::ufunc<F>;
        auto make = [&] {
            return PyUFunc_FromFuncAndData(ufunc_tables<F>::loops, ufunc_tables<F>::data,
                                           U::types.data(), 1, U::nin, U::nout, PyUFunc_None, name,
                                           doc, 0);
        };
        if (!ok) {
            return;
        }
        PyObject* g = make();
        ok = g != nullptr && PyDict_SetItemString(plain, name, g) == 0;
        Py_XDECREF(g);
        PyObject* f = ok ? make() : nullptr;
        if (f != nullptr) {
            quelm::vec::make_routine(f);
        }
        if (f == nullptr || PyModule_AddObject(module, name, f) < 0) {
            Py_XDECREF(f);
            ok = false;
        }
    });
    if (!ok) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
