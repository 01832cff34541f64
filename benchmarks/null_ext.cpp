// _bench_null: quelm3's method table around routines that compute nothing,
// for bench_binding.py.  The marshalling is quelm3's own, with the same parse
// and build formats derived from the same signatures; only the call into the
// core gives way to a zero result of the same type.
#include <type_traits>

#include "../binding/marshal.hpp"
#include "../binding/vec/routines.hpp"

namespace {

template <class Sig>
struct null_routine;

template <class R, class... A>
struct null_routine<R (*)(A...)> {
    static R call(A...) { return R{}; }
};

PyMethodDef null_methods[26] = {};  // filled at import; the last stays the sentinel

PyModuleDef null_module = {
    PyModuleDef_HEAD_INIT, "_bench_null", "", -1, null_methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__bench_null(void) {
    int k = 0;
    quelm::vec::for_each_routine([&](auto routine, const char* name, const char*) {
        // Only the core function's type is taken, never its address: this
        // module links no core object.
        using Sig = std::remove_const_t<decltype(decltype(routine)::function)>;
        null_methods[k++] = {name, quelm::marshal::wrap<&null_routine<Sig>::call>, METH_VARARGS,
                             nullptr};
    });
    return PyModule_Create(&null_module);
}
