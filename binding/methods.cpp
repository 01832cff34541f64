// module_methods: the 25 routines in their fixed order, positional
// arguments only, no documentation strings.  One row per routine of the
// routine table (core/routines.def), which binding/table.hpp holds against
// the core functions' signatures.
#include "methods.hpp"

#include "marshal.hpp"
#include "table.hpp"

using quelm::marshal::wrap;

PyMethodDef module_methods[] = {
#define QUELM_ROUTINE(name, summary, args, results) \
    {#name, wrap<quelm::name>, METH_VARARGS, nullptr},
#include "../core/routines.def"
    {nullptr, nullptr, 0, nullptr}  // sentinel
};
