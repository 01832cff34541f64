// The one shape of every ufunc loop: read one double per input array, call
// the core function, store each field of its result in its output array.
// Inputs and output types come from the core function's signature.
#pragma once

#include <array>
#include <cfenv>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "../fields.hpp"
#include "../host.hpp"

// After host.hpp, which brings in Python.h as NumPy's headers need.
#include <numpy/ndarraytypes.h>

namespace quelm::vec {

template <class T>
constexpr char npy_type() {
    if constexpr (std::is_same_v<T, double>) {
        return NPY_DOUBLE;
    } else {
        static_assert(std::is_same_v<T, std::int32_t>, "results are doubles or 32-bit ints");
        return NPY_INT32;
    }
}

template <auto F>
struct ufunc {
    using outputs = reflect::outputs_of<F>;
    static constexpr int nin = static_cast<int>(reflect::nin_of<F>);
    static constexpr int nout = static_cast<int>(reflect::nout_of<F>);

    // NumPy's type list: nin float64 inputs, then the output types.  Not
    // const, as NumPy 1.x declares the parameter that takes it.
    template <std::size_t... O>
    static constexpr std::array<char, nin + nout> make_types(std::index_sequence<O...>) {
        std::array<char, nin + nout> t{};
        for (int k = 0; k < nin; ++k) {
            t[k] = NPY_DOUBLE;
        }
        ((t[nin + O] = npy_type<std::tuple_element_t<O, outputs>>()), ...);
        return t;
    }
    static inline std::array<char, nin + nout> types = make_types(std::make_index_sequence<nout>{});

    template <std::size_t... I, std::size_t... O>
    static void run(char** args, npy_intp n, const npy_intp* steps, std::index_sequence<I...>,
                    std::index_sequence<O...>) {
        char* in[nin] = {args[I]...};
        char* out[nout] = {args[nin + O]...};
        for (npy_intp k = 0; k < n; ++k) {
            double x[nin];
            ((std::memcpy(&x[I], in[I], sizeof(double))), ...);
            const auto r = reflect::fields(F(x[I]...));
            ((std::memcpy(out[O], &std::get<O>(r), sizeof(std::get<O>(r)))), ...);
            ((in[I] += steps[I]), ...);
            ((out[O] += steps[nin + O]), ...);
        }
    }

    static void loop(char** args, npy_intp const* dimensions, npy_intp const* steps, void*) {
        // quelm3 reports no floating-point condition: NaN and infinities are
        // results like any other, and flags also rise on the way (an ordered
        // comparison with NaN, an overflow in a branch not taken).  Hand the
        // caller's flags back as they were, so that NumPy warns of none.
        std::fexcept_t flags;
        std::fegetexceptflag(&flags, FE_ALL_EXCEPT);
        run(args, dimensions[0], steps, std::make_index_sequence<nin>{},
            std::make_index_sequence<nout>{});
        std::fesetexceptflag(&flags, FE_ALL_EXCEPT);
    }
};

}  // namespace quelm::vec
