// The routine table (core/routines.def) held against the core: for every
// row, as many arguments as the core function takes, and the results it
// returns, by name, type and order.  A row that drifts from its function
// stops the build of every deliverable, so the stubs and documents written
// from the table describe the functions as compiled.  No host header here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "../core/image_geometry.hpp"
#include "../core/orbits.hpp"
#include "../core/photometry.hpp"
#include "../core/sun_moon.hpp"
#include "../core/time_calendar.hpp"
#include "../core/transformations.hpp"
#include "fields.hpp"

namespace quelm::table {

// One result as the table names it: where it lies in the result and whether
// the table's type is the field's.
struct result_field {
    std::size_t offset;
    bool type_agrees;
};

template <std::size_t N>
constexpr bool in_declaration_order(const result_field (&f)[N]) {
    for (std::size_t k = 1; k < N; ++k) {
        if (!(f[k - 1].offset < f[k].offset)) {
            return false;
        }
    }
    return true;
}

template <std::size_t N>
constexpr bool types_agree(const result_field (&f)[N]) {
    for (const result_field& x : f) {
        if (!x.type_agrees) {
            return false;
        }
    }
    return true;
}

template <class R>
constexpr std::size_t result_count() {
    if constexpr (std::is_same_v<R, double>) {
        return 1;
    } else {
        return reflect::field_count<R>();
    }
}

// A row names each field of a struct result with QUELM_FIELD: the member
// must exist with that type, and all of them in declaration order (by
// offset) with the count matching means the very fields in the very order.
// A bare double is one QUELM_RESULT, written without the parentheses of a
// list, so it brings its own here.
#define QUELM_ARG(name, unit) #name
#define QUELM_FIELD(name, type, unit) \
    result_field { offsetof(R, name), std::is_same_v<decltype(R::name), type> }
#define QUELM_RESULT(name, type, unit) (result_field{0, std::is_same_v<R, type>})
#define QUELM_LIST(...) __VA_ARGS__
#define QUELM_ROUTINE(name, summary, args, results)                                            \
    namespace name##_row {                                                                     \
        using R = reflect::result_of<&quelm::name>;                                            \
        inline constexpr const char* arguments[] = {QUELM_LIST args};                          \
        inline constexpr result_field outputs[] = {QUELM_LIST results};                        \
        static_assert(std::extent_v<decltype(arguments)> == reflect::nin_of<&quelm::name>,     \
                      #name ": the table's arguments are not the core function's");            \
        static_assert(std::extent_v<decltype(outputs)> == result_count<R>(),                   \
                      #name ": the table's results are not the core function's");              \
        static_assert(types_agree(outputs), #name ": a result's type differs from the table"); \
        static_assert(in_declaration_order(outputs),                                           \
                      #name ": the table's results are not in the struct's order");            \
    }

#include "../core/routines.def"

#undef QUELM_LIST

// The method table has this many rows besides its sentinel.
#define QUELM_ROUTINE(name, summary, args, results) +1
inline constexpr std::size_t routine_count = 0
#include "../core/routines.def"
    ;
static_assert(routine_count == 25, "the 25 routines of the method table");

}  // namespace quelm::table
