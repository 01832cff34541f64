// module_methods: the 25 routines in their fixed order, positional
// arguments only, no documentation strings.
#include "methods.hpp"

#include "../core/image_geometry.hpp"
#include "../core/orbits.hpp"
#include "../core/photometry.hpp"
#include "../core/sun_moon.hpp"
#include "../core/time_calendar.hpp"
#include "../core/transformations.hpp"
#include "marshal.hpp"

using quelm::marshal::wrap;

PyMethodDef module_methods[] = {
    {"jday", wrap<quelm::jday>, METH_VARARGS, nullptr},
    {"gdate", wrap<quelm::gdate>, METH_VARARGS, nullptr},
    {"lst", wrap<quelm::lst>, METH_VARARGS, nullptr},
    {"truear", wrap<quelm::truear>, METH_VARARGS, nullptr},
    {"finddt", wrap<quelm::finddt>, METH_VARARGS, nullptr},
    {"sunpos", wrap<quelm::sunpos>, METH_VARARGS, nullptr},
    {"suncoords", wrap<quelm::suncoords>, METH_VARARGS, nullptr},
    {"sunrade", wrap<quelm::sunrade>, METH_VARARGS, nullptr},
    {"objradec", wrap<quelm::objradec>, METH_VARARGS, nullptr},
    {"transit", wrap<quelm::transit>, METH_VARARGS, nullptr},
    {"riseset", wrap<quelm::riseset>, METH_VARARGS, nullptr},
    {"objaltaaz", wrap<quelm::objaltaaz>, METH_VARARGS, nullptr},
    {"moonpos", wrap<quelm::moonpos>, METH_VARARGS, nullptr},
    {"sunradec", wrap<quelm::sunradec>, METH_VARARGS, nullptr},
    {"appradec", wrap<quelm::appradec>, METH_VARARGS, nullptr},
    {"normradec", wrap<quelm::normradec>, METH_VARARGS, nullptr},
    {"phasec", wrap<quelm::phasec>, METH_VARARGS, nullptr},
    {"extcalc", wrap<quelm::extcalc>, METH_VARARGS, nullptr},
    {"phasemag", wrap<quelm::phasemag>, METH_VARARGS, nullptr},
    {"fwscmag", wrap<quelm::fwscmag>, METH_VARARGS, nullptr},
    {"centr", wrap<quelm::centr>, METH_VARARGS, nullptr},
    {"centrin", wrap<quelm::centrin>, METH_VARARGS, nullptr},
    {"centrout", wrap<quelm::centrout>, METH_VARARGS, nullptr},
    {"pythc", wrap<quelm::pythc>, METH_VARARGS, nullptr},
    {"pytha", wrap<quelm::pytha>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}  // sentinel
};
