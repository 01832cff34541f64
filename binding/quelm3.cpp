// quelm3: the deliverable for hosts with the current module initialisation.
#include "methods.hpp"

static PyModuleDef quelm3 = {
    PyModuleDef_HEAD_INIT,  // m_base
    "quelm3",               // m_name
    "",                     // m_doc: the empty text, not None
    -1,                     // m_size: no per-module state
    module_methods,         // m_methods
    nullptr,                // m_slots
    nullptr,                // m_traverse
    nullptr,                // m_clear
    nullptr,                // m_free
};

// Exported explicitly: before 3.9 the host's PyMODINIT_FUNC sets no
// visibility, and everything else here is hidden.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_quelm3(void) {
    return PyModule_Create2(&quelm3, 1013);
}
