// A core routine as its signature shows it: how many doubles it takes, and
// its result as a tuple of fields in declaration order (a bare double is a
// result of one field).  Shared by the ufunc loops and the benchmarks.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "../marshal.hpp"

namespace quelm::vec {

template <class Sig>
struct signature;

template <class R, class... A>
struct signature<R (*)(A...)> {
    static_assert((std::is_same_v<A, double> && ...), "every argument is a double");
    using result = R;
    static constexpr std::size_t nin = sizeof...(A);
};

inline std::tuple<double> fields(double r) { return {r}; }

// The same field count that decides the quelm3 result tuple decides the
// outputs here, so the two cannot disagree on shape or order.
template <class R>
auto fields(const R& r) {
    constexpr std::size_t n = marshal::field_count<R>();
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

template <class R>
using fields_of = decltype(fields(std::declval<const R&>()));

// F's outputs as a tuple of their types, and how many there are.
template <auto F>
using outputs_of = fields_of<typename signature<decltype(F)>::result>;

template <auto F>
inline constexpr std::size_t nin_of = signature<decltype(F)>::nin;

template <auto F>
inline constexpr std::size_t nout_of = std::tuple_size_v<outputs_of<F>>;

}  // namespace quelm::vec
