// The one shape of every routine: parse n doubles, call the core function,
// build one float or a tuple.  Both formats are derived from the core
// function's signature: "d" per double argument, and per field of the
// result ("d" for a double, "i" for a 32-bit int).
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "fields.hpp"
#include "host.hpp"

namespace quelm::marshal {

template <class T>
constexpr char code() {
    if constexpr (std::is_same_v<T, double>) {
        return 'd';
    } else {
        static_assert(std::is_same_v<T, std::int32_t> && sizeof(int) == 4,
                      "results are doubles or 32-bit ints");
        return 'i';
    }
}

template <class... T>
struct format {
    static constexpr char value[] = {code<T>()..., '\0'};
};

// Hand a result to the builder field by field, in declaration order: one
// field ("d") builds a float, several build a tuple.
template <class R>
PyObject* build_result(const R& r) {
    return std::apply(
        [](const auto&... v) {
            return host::build(format<std::decay_t<decltype(v)>...>::value, v...);
        },
        reflect::fields(r));
}

template <class Sig>
struct routine;

template <class R, class... A>
struct routine<R (*)(A...)> {
    static constexpr std::size_t arity = reflect::signature<R (*)(A...)>::arity;

    template <R (*F)(A...), std::size_t... I>
    static PyObject* call(PyObject* args, std::index_sequence<I...>) {
        double in[sizeof...(A)];
        if (!host::parse(args, format<A...>::value, &in[I]...)) {
            return nullptr;  // the parser has set the host's error
        }
        return build_result(F(in[I]...));
    }
};

// The routine as the host calls it (METH_VARARGS): self is the module.
template <auto F>
PyObject* wrap(PyObject* /*self*/, PyObject* args) {
    using R = routine<decltype(F)>;
    return R::template call<F>(args, std::make_index_sequence<R::arity>{});
}

}  // namespace quelm::marshal
