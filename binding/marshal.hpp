// The one shape of every routine: parse n doubles, call the core function,
// build one float or a tuple.  Both formats are derived from the core
// function's signature: "d" per double argument, and per field of the
// result ("d" for a double, "i" for a 32-bit int).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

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

// Number of fields of an aggregate result, found by brace-initialising it
// from ever more convertible placeholders.
struct any_field {
    template <class T>
    constexpr operator T() const noexcept;
};

template <class T, class Seq, class = void>
struct brace_constructible : std::false_type {};
template <class T, std::size_t... I>
struct brace_constructible<T, std::index_sequence<I...>,
                           std::void_t<decltype(T{(void(I), any_field{})...})>>
    : std::true_type {};

template <class T, std::size_t N = 0>
constexpr std::size_t field_count() {
    if constexpr (brace_constructible<T, std::make_index_sequence<N + 1>>::value) {
        return field_count<T, N + 1>();
    } else {
        return N;
    }
}

// Hand a result to the builder: a bare double as "d", an aggregate field by
// field in declaration order.
template <class... V>
PyObject* build_values(const V&... v) {
    return host::build(format<V...>::value, v...);
}

inline PyObject* build_result(double r) { return build_values(r); }

template <class R>
PyObject* build_result(const R& r) {
    constexpr std::size_t n = field_count<R>();
    static_assert(n >= 2 && n <= 5, "tuple results have two to five values");
    if constexpr (n == 2) {
        const auto& [a, b] = r;
        return build_values(a, b);
    } else if constexpr (n == 3) {
        const auto& [a, b, c] = r;
        return build_values(a, b, c);
    } else if constexpr (n == 4) {
        const auto& [a, b, c, d] = r;
        return build_values(a, b, c, d);
    } else {
        const auto& [a, b, c, d, e] = r;
        return build_values(a, b, c, d, e);
    }
}

template <class Sig>
struct routine;

template <class R, class... A>
struct routine<R (*)(A...)> {
    static_assert((std::is_same_v<A, double> && ...), "every argument is a double");
    static constexpr std::size_t arity = sizeof...(A);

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
