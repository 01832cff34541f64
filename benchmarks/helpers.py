"""Loading the benchmarks' compiled helpers from a build directory."""

import importlib.machinery
import importlib.util
import os


def load_helper(name, build_dir):
    """The helper module `name` built into <build_dir>/benchmarks, which is
    never installed: loaded from there, leaving sys.path as it is."""
    directory = os.path.join(build_dir, "benchmarks")
    found = importlib.machinery.PathFinder.find_spec(name, [directory])
    if found is None:
        raise ImportError("no %s in %s" % (name, directory))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module
