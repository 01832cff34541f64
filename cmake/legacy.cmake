# The legacy module quelm, built against a Python 2.7's headers.  The
# interpreter is QUELM_PYTHON2 (option or environment variable), else a
# python2.7 that pyenv or PATH provides.
if(QUELM_LEGACY STREQUAL "OFF" OR DEFINED SKBUILD)
  return()
endif()

function(quelm_probe_python2 exe out)
  execute_process(
    COMMAND ${exe} -c "import sys, sysconfig; sys.stdout.write(';'.join([sys.version[:3], sysconfig.get_paths()['include'], sysconfig.get_paths()['platlib']]))"
    RESULT_VARIABLE rc OUTPUT_VARIABLE info ERROR_QUIET)
  if(rc EQUAL 0 AND info MATCHES "^2\\.7;")
    set(${out} "${info}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(_candidates)
if(QUELM_PYTHON2)
  list(APPEND _candidates "${QUELM_PYTHON2}")
else()
  find_program(_pyenv pyenv)
  if(_pyenv)
    execute_process(COMMAND ${_pyenv} root OUTPUT_VARIABLE _pyenv_root
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(GLOB _pyenv_py2 "${_pyenv_root}/versions/2.7*/bin/python2.7")
    list(SORT _pyenv_py2 ORDER DESCENDING)
    list(APPEND _candidates ${_pyenv_py2})
  endif()
  find_program(_path_py2 NAMES python2.7 python2)
  if(_path_py2)
    list(APPEND _candidates ${_path_py2})
  endif()
endif()

set(_py2_info "")
foreach(_exe IN LISTS _candidates)
  quelm_probe_python2("${_exe}" _py2_info)
  if(_py2_info)
    set(_py2_exe "${_exe}")
    break()
  endif()
endforeach()

if(NOT _py2_info)
  if(QUELM_LEGACY STREQUAL "ON")
    message(FATAL_ERROR "quelm (legacy): no Python 2.7 interpreter found; "
                        "name one with -DQUELM_PYTHON2=/path/to/python2.7")
  endif()
  message(STATUS "quelm (legacy): no Python 2.7 interpreter found, the legacy module "
                 "is not built (set QUELM_PYTHON2 to name one)")
  return()
endif()

list(GET _py2_info 1 _py2_include)
list(GET _py2_info 2 _py2_platlib)
message(STATUS "quelm (legacy): building against ${_py2_exe} (${_py2_include})")
set(QUELM_PYTHON2_SITE "${_py2_platlib}" CACHE PATH "Where the legacy module is installed")

add_library(quelm MODULE binding/methods.cpp binding/quelm.cpp $<TARGET_OBJECTS:quelm_core>)
target_compile_definitions(quelm PRIVATE QUELM_LEGACY)
target_include_directories(quelm SYSTEM PRIVATE ${_py2_include})
target_link_libraries(quelm PRIVATE quelm_flags)
set_target_properties(quelm PROPERTIES PREFIX "" SUFFIX ".so")
quelm_export_only(quelm initquelm)
install(TARGETS quelm LIBRARY DESTINATION "${QUELM_PYTHON2_SITE}" COMPONENT legacy
        EXCLUDE_FROM_ALL)
