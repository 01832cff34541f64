# Helpers of the benchmarks in benchmarks/, built on request and never
# installed; they land in <build dir>/benchmarks.  _bench_floor times a plain
# C++ loop over each core routine; _bench_null is quelm3's marshalling around
# routines that compute nothing.
option(QUELM_BENCH "Build the benchmark helpers _bench_floor and _bench_null" OFF)
if(NOT QUELM_BENCH OR NOT QUELM_BUILD_QUELM3)
  return()
endif()

foreach(_helper floor null)
  set(_target quelm_bench_${_helper})
  python_add_library(${_target} MODULE WITH_SOABI benchmarks/${_helper}_ext.cpp)
  set_target_properties(${_target} PROPERTIES
    OUTPUT_NAME _bench_${_helper}
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/benchmarks")
  target_link_libraries(${_target} PRIVATE quelm_flags)
  quelm_export_only(${_target} PyInit__bench_${_helper})
endforeach()
# The floor runs the very objects that quelm3 and quelmkit._vec link.
target_sources(quelm_bench_floor PRIVATE $<TARGET_OBJECTS:quelm_core>)
