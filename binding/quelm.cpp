// quelm: the legacy deliverable, for hosts with the Python 2 module
// initialisation.  Its module has no documentation string.
#include "methods.hpp"

extern "C" __attribute__((visibility("default"))) void initquelm(void) {
    Py_InitModule3("quelm", module_methods, NULL);
}
