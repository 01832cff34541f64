# quelmkit._vec: the routines as NumPy ufuncs, over the same core objects and
# flags as quelm3, installed into the quelmkit package of the wheel.
option(QUELM_VEC "Build the NumPy ufunc module quelmkit._vec" ON)
if(NOT QUELM_VEC OR NOT QUELM_BUILD_QUELM3)
  return()
endif()

execute_process(
  COMMAND "${Python_EXECUTABLE}" -c "import numpy; print(numpy.get_include())"
  RESULT_VARIABLE _numpy_rc OUTPUT_VARIABLE QUELM_NUMPY_INCLUDE
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT _numpy_rc EQUAL 0)
  message(FATAL_ERROR "quelmkit._vec needs NumPy's headers for ${Python_EXECUTABLE}; "
                      "install numpy or configure with -DQUELM_VEC=OFF")
endif()

python_add_library(quelm_vec MODULE WITH_SOABI
  binding/vec/vec.cpp $<TARGET_OBJECTS:quelm_core>)
set_target_properties(quelm_vec PROPERTIES OUTPUT_NAME _vec)
target_include_directories(quelm_vec SYSTEM PRIVATE "${QUELM_NUMPY_INCLUDE}")
# Built against NumPy 2 headers, the module still loads under NumPy 1.17 and
# later, the oldest that the package accepts at run time.
target_compile_definitions(quelm_vec PRIVATE
  NPY_NO_DEPRECATED_API=NPY_1_7_API_VERSION NPY_TARGET_VERSION=NPY_1_17_API_VERSION)
target_link_libraries(quelm_vec PRIVATE quelm_flags)
quelm_export_only(quelm_vec PyInit__vec)
install(TARGETS quelm_vec LIBRARY DESTINATION quelmkit COMPONENT quelm3)
