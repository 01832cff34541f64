// _bench_floor: the compute floor for bench_vec.py, a plain C++ loop over a
// core routine on contiguous arrays, timed here so that no Python is inside.
//   run(name, inputs, outputs, repeats) -> best nanoseconds per element
#include <algorithm>
#include <chrono>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "../binding/fields.hpp"
#include "../binding/host.hpp"
#include "../binding/vec/routines.hpp"

namespace {

// Benchmarks one core routine per call on arrays the caller supplies. run matches the name and
// picks the instantiation of time_routine, which acquires every buffer before plain_loop runs
// between two clock reads. All arrays share one length n, fixed by the first input. The loop
// checks nothing itself, so counts, formats and lengths must be settled before it starts.
template <auto F, std::size_t... I, std::size_t... O>
void plain_loop(double* const* in, void* const* out, Py_ssize_t n, std::index_sequence<I...>,
                std::index_sequence<O...>) {
    using outputs = quelm::reflect::outputs_of<F>;
    // Typed pointers make index k step by each field's own size, 8 bytes for a double and 4 for a
    // 32-bit int.
    const auto dst = std::make_tuple(static_cast<std::tuple_element_t<O, outputs>*>(out[O])...);
    for (Py_ssize_t k = 0; k < n; ++k) {
        const auto r = quelm::reflect::fields(F(in[I][k]...));
        ((std::get<O>(dst)[k] = std::get<O>(r)), ...);
    }
}

struct buffers {
    std::vector<Py_buffer> views;
    // Runs on every return from time_routine, so error paths release whatever was acquired so far.
    ~buffers() {
        for (Py_buffer& v : views) {
            PyBuffer_Release(&v);
        }
    }
    // One contiguous array of n items of the given format; n is set by the first.
    bool add(PyObject* obj, const char* format, Py_ssize_t itemsize, bool writable, Py_ssize_t& n) {
        Py_buffer v;
        // The loop indexes by k and ignores strides, hence the contiguity; without PyBUF_FORMAT
        // the format pointer compared below would be null.
        const int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
        if (PyObject_GetBuffer(obj, &v, flags) < 0) {
            return false;
        }
        // Stored before the checks, so a rejected array is still released by the destructor.
        views.push_back(v);
        if (v.itemsize != itemsize || std::strcmp(v.format, format) != 0) {
            PyErr_Format(PyExc_TypeError, "expected an array of '%s', got '%s'", format, v.format);
            return false;
        }
        // v.len is in bytes: 80 bytes of doubles give 10 items, whatever the shape.
        const Py_ssize_t len = v.len / v.itemsize;
        // Negative means no array seen yet; zero is a real length, so an empty first array obliges
        // the rest to be empty.
        if (n < 0) {
            n = len;
        } else if (len != n) {
            PyErr_SetString(PyExc_ValueError, "arrays of different lengths");
            return false;
        }
        return true;
    }
};

template <class Outputs, std::size_t... O>
bool add_outputs(buffers& b, PyObject* outs, void** out, Py_ssize_t& n, std::index_sequence<O...>) {
    // Once ok is false the fold acquires no further arrays, leaving the first error in place.
    bool ok = true;
    ((ok = ok &&
           b.add(PyTuple_GET_ITEM(outs, O),
                 std::is_same_v<std::tuple_element_t<O, Outputs>, double> ? "d" : "i",
                 sizeof(std::tuple_element_t<O, Outputs>), true, n) &&
           (out[O] = b.views.back().buf) != nullptr),
     ...);
    return ok;
}

template <auto F>
PyObject* time_routine(PyObject* ins, PyObject* outs, int repeats) {
    using quelm::reflect::nin_of;
    using quelm::reflect::nout_of;
    // Must precede the PyTuple_GET_ITEM calls, which do no bounds checking.
    if (PyTuple_GET_SIZE(ins) != Py_ssize_t(nin_of<F>) ||
        PyTuple_GET_SIZE(outs) != Py_ssize_t(nout_of<F>)) {
        PyErr_SetString(PyExc_ValueError, "wrong number of input or output arrays");
        return nullptr;
    }
    buffers b;
    Py_ssize_t n = -1;
    double* in[nin_of<F>];
    void* out[nout_of<F>];
    for (std::size_t k = 0; k < nin_of<F>; ++k) {
        if (!b.add(PyTuple_GET_ITEM(ins, k), "d", sizeof(double), false, n)) {
            return nullptr;
        }
        in[k] = static_cast<double*>(b.views.back().buf);
    }
    if (!add_outputs<quelm::reflect::outputs_of<F>>(b, outs, out, n,
                                                    std::make_index_sequence<nout_of<F>>{})) {
        return nullptr;
    }
    double best = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        plain_loop<F>(in, out, n, std::make_index_sequence<nin_of<F>>{},
                      std::make_index_sequence<nout_of<F>>{});
        const auto t1 = std::chrono::steady_clock::now();
        const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
        // The first pass seeds best, since its initial 0 would win every minimum. Passes of 900,
        // 700 and 800 ns over 100 elements return 7.0.
        best = (r == 0) ? ns : std::min(best, ns);
    }
    return PyFloat_FromDouble(n > 0 ? best / double(n) : 0.0);
}

PyObject* run(PyObject* /*self*/, PyObject* args) {
    const char* name;
    PyObject* ins;
    PyObject* outs;
    int repeats;
    if (!PyArg_ParseTuple(args, "sO!O!i", &name, &PyTuple_Type, &ins, &PyTuple_Type, &outs,
                          &repeats)) {
        return nullptr;
    }
    PyObject* result = nullptr;
    bool found = false;
    // Each routine's function is part of its type, so time_routine is instantiated per routine and
    // the core call is direct.
    quelm::vec::for_each_routine([&](auto routine, const char* rname, const char*) {
        if (!found && std::strcmp(name, rname) == 0) {
            found = true;
            result = time_routine<decltype(routine)::function>(ins, outs, std::max(repeats, 1));
        }
    });
    // Tests found rather than result, because a matched routine that failed also leaves result
    // null with its own exception set.
    if (!found) {
        PyErr_Format(PyExc_KeyError, "no routine %s", name);
    }
    return result;
}

PyMethodDef floor_methods[] = {
    {"run", run, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef floor_module = {
    PyModuleDef_HEAD_INIT,
    "_bench_floor",
    "",
    -1,
    floor_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__bench_floor(void) {
    return PyModule_Create(&floor_module);
}
