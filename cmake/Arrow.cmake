# Arrow and Parquet C++ from the pyarrow wheel of the configured Python (pinned
# in scripts/install-deps.sh). The wheel ships only versioned shared objects
# (libarrow.so.<N>, libparquet.so.<N>), so the IMPORTED targets name them by
# path. libarrow_python is never linked: it needs a running interpreter.
# At run time `io` loads them by full path from the pyarrow package that the
# running interpreter finds (io/parquet_plugin.h), before the Parquet plugin
# (cmake/Subsystems.cmake), which carries no path to them.
find_package(Python 3.11 REQUIRED COMPONENTS Interpreter)
execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
          "import pyarrow as pa; print(pa.__version__); print(pa.get_include()); print(pa.get_library_dirs()[0])"
  OUTPUT_VARIABLE _pyarrow_out RESULT_VARIABLE _pyarrow_rc ERROR_VARIABLE _pyarrow_err
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _pyarrow_rc EQUAL 0)
  message(FATAL_ERROR "pyarrow is needed for the Parquet reader and cannot be imported by "
                      "${Python_EXECUTABLE} (run scripts/install-deps.sh):\n${_pyarrow_err}")
endif()
string(REPLACE "\n" ";" _pyarrow_out "${_pyarrow_out}")
list(GET _pyarrow_out 0 PYARROW_VERSION)
list(GET _pyarrow_out 1 PYARROW_INCLUDE_DIR)
list(GET _pyarrow_out 2 PYARROW_LIBRARY_DIR)

function(kavrodb_arrow_library target stem)
  file(GLOB candidates "${PYARROW_LIBRARY_DIR}/lib${stem}.so.*")
  set(found "")
  foreach(c ${candidates})
    get_filename_component(n "${c}" NAME)
    if(n MATCHES "^lib${stem}\\.so\\.[0-9]+$")
      set(found "${c}")
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "no lib${stem}.so.<N> in ${PYARROW_LIBRARY_DIR} (pyarrow ${PYARROW_VERSION})")
  endif()
  add_library(${target} SHARED IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${found}" IMPORTED_NO_SONAME OFF)
  target_include_directories(${target} SYSTEM INTERFACE "${PYARROW_INCLUDE_DIR}")
  set(${target}_LOCATION "${found}" PARENT_SCOPE)
endfunction()

kavrodb_arrow_library(kavrodb_arrow_core arrow)
kavrodb_arrow_library(kavrodb_parquet_core parquet)
target_link_libraries(kavrodb_parquet_core INTERFACE kavrodb_arrow_core)

# The wheel is built with the new C++ string ABI (g++'s default here); a
# library built with the old one would link and then fail on every std::string.
find_program(NM_PROGRAM nm REQUIRED)
execute_process(COMMAND "${NM_PROGRAM}" -D --defined-only "${kavrodb_arrow_core_LOCATION}"
                OUTPUT_VARIABLE _arrow_symbols RESULT_VARIABLE _nm_rc)
string(FIND "${_arrow_symbols}" "__cxx11" _cxx11_at)
if(NOT _nm_rc EQUAL 0 OR _cxx11_at EQUAL -1)
  message(FATAL_ERROR "${kavrodb_arrow_core_LOCATION} exports no __cxx11 symbols: it was not built with "
                      "the C++11 string ABI (_GLIBCXX_USE_CXX11_ABI=1) that this build uses")
endif()
unset(_arrow_symbols)

message(STATUS "Arrow/Parquet from pyarrow ${PYARROW_VERSION}: ${PYARROW_LIBRARY_DIR}")
