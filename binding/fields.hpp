// A core routine as its signature shows it, for every binding: the number of
// double arguments, and its result as a tuple of fields in declaration order
// (a bare double is a result of one field).  No host header here: quelm3's
// marshalling, the ufunc loops, the table checks and the benchmarks all read
// a routine through this one reflection, so they cannot disagree on shape or
// order.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace quelm::reflect {

template <class Sig>
struct signature;

template <class R, class... A>
struct signature<R (*)(A...)> {
    static_assert((std::is_same_v<A, double> && ...), "every argument is a double");
    using result = R;
    static constexpr std::size_t arity = sizeof...(A);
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
                           std::void_t<decltype(T{(void(I), any_field{})...})>> : std::true_type {};

template <class T, std::size_t N = 0>
constexpr std::size_t field_count() {
    if constexpr (brace_constructible<T, std::make_index_sequence<N + 1>>::value) {
        return field_count<T, N + 1>();
    } else {
        return N;
    }
}

// The result's values, field by field (structured bindings need the count
// spelled out, hence one branch per size).
inline std::tuple<double> fields(double r) { return {r}; }

template <class R>
auto fields(const R& r) {
    constexpr std::size_t n = field_count<R>();
    static_assert(n >= 2 && n <= 5, "tuple results have two to five values");
    if constexpr (n == 2) {
        const auto& [a, b] = r;
        return std::make_tuple(a, b);
    } else if constexpr (n == 3) {
        const auto& [a, b, c] = r;
        return std::make_tuple(a, b, c);
    } else if constexpr (n == 4) {
        const auto& [a, b, c, d] = r;
        return std::make_tuple(a, b, c, d);
    } else {
        const auto& [a, b, c, d, e] = r;
        return std::make_tuple(a, b, c, d, e);
    }
}

// F's result type, its outputs as a tuple of their types, and the counts.
template <auto F>
using result_of = typename signature<decltype(F)>::result;

template <auto F>
using outputs_of = decltype(fields(std::declval<const result_of<F>&>()));

template <auto F>
inline constexpr std::size_t nin_of = signature<decltype(F)>::arity;

template <auto F>
inline constexpr std::size_t nout_of = std::tuple_size_v<outputs_of<F>>;

}  // namespace quelm::reflect
