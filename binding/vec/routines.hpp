// The 25 routines in the order of quelm3's method table, each with a
// documentation string for its ufunc, "(arguments) -> results: summary.",
// all expanded from the routine table (core/routines.def).  The ufunc module
// and the benchmark helpers all walk this one list.  No host header here.
#pragma once

#include "../table.hpp"

namespace quelm::vec {

template <auto F>
struct routine {
    static constexpr auto function = F;
};

// The names of a row's arguments and results, spelled as the row lists
// them: "(y, m, d, h)", "(year, month, day)", or "jd" for a bare result.
#define QUELM_ARG(name, unit) name
#define QUELM_FIELD(name, type, unit) name
#define QUELM_RESULT(name, type, unit) name
#define QUELM_TEXT(...) QUELM_TEXT_(__VA_ARGS__)
#define QUELM_TEXT_(...) #__VA_ARGS__

// visit(routine<F>{}, name, doc) for every routine, in table order.
template <class Visit>
void for_each_routine(Visit&& visit) {
#define QUELM_ROUTINE(name, summary, args, results) \
    visit(routine<quelm::name>{}, #name,            \
          QUELM_TEXT(args) " -> " QUELM_TEXT(results) ": " summary ".");
#include "../../core/routines.def"
}

#undef QUELM_TEXT
#undef QUELM_TEXT_

}  // namespace quelm::vec
