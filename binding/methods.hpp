// The method table shared by quelm3 and the legacy quelm.
#pragma once

#include "host.hpp"

extern PyMethodDef module_methods[];
