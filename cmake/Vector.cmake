# The vector-search libraries, compiled from their source packages (fetched and
# checked by scripts/fetch-vector-deps.sh): usearch is header-only C++; NumKong
# is C with one kernel set per instruction set, chosen at run time by processor
# feature detection. Both are linked into the module without exporting a symbol.
if(DEFINED ENV{KAVRODB_DEPS_DIR})
  set(_deps_default "$ENV{KAVRODB_DEPS_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_deps_default "$ENV{XDG_CACHE_HOME}/kavrodb-deps")
else()
  set(_deps_default "$ENV{HOME}/.cache/kavrodb-deps")
endif()
set(KAVRODB_DEPS_DIR "${_deps_default}" CACHE PATH "Unpacked usearch and NumKong sources")
set(USEARCH_DIR "${KAVRODB_DEPS_DIR}/src/usearch-2.26.6")
set(NUMKONG_DIR "${KAVRODB_DEPS_DIR}/src/numkong-7.8.6")
foreach(dir IN ITEMS "${USEARCH_DIR}" "${NUMKONG_DIR}")
  if(NOT EXISTS "${dir}/.verified")
    message(FATAL_ERROR "${dir} is missing: run scripts/install-deps.sh (or scripts/fetch-vector-deps.sh)")
  endif()
endforeach()

# NumKong is built once per compiler, without the sanitizers or the project's
# own flags, into an archive under the cache (cmake/numkong/ is its project,
# cmake/NumKongArchive.cmake the step that builds or reuses it): every build
# directory, every pass of scripts/test.sh and the wheel link that archive.
# The key names the compiler and the project's files, so a change of either
# builds a new one.
file(READ "${PROJECT_SOURCE_DIR}/cmake/numkong/CMakeLists.txt" _nk_project)
file(READ "${PROJECT_SOURCE_DIR}/cmake/numkong/targets.cmake" _nk_targets)
string(SHA256 _nk_key "${CMAKE_C_COMPILER};${CMAKE_C_COMPILER_VERSION};${CMAKE_SYSTEM_PROCESSOR};${_nk_project};${_nk_targets}")
string(SUBSTRING "${_nk_key}" 0 16 _nk_key)
get_filename_component(_nk_name "${NUMKONG_DIR}" NAME)
set(_nk_archive "${PROJECT_BINARY_DIR}/numkong/libnumkong.a")
add_custom_command(
  OUTPUT "${_nk_archive}"
  COMMAND "${CMAKE_COMMAND}"
          "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}/cmake/numkong"
          "-DNUMKONG_DIR=${NUMKONG_DIR}"
          "-DCACHE_DIR=${KAVRODB_DEPS_DIR}/build/${_nk_name}-${_nk_key}"
          "-DOUTPUT=${_nk_archive}"
          "-DC_COMPILER=${CMAKE_C_COMPILER}"
          "-DGENERATOR=${CMAKE_GENERATOR}"
          "-DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}"
          "-DLAUNCHER=${CCACHE_PROGRAM}"
          -P "${PROJECT_SOURCE_DIR}/cmake/NumKongArchive.cmake"
  DEPENDS "${PROJECT_SOURCE_DIR}/cmake/numkong/CMakeLists.txt" "${PROJECT_SOURCE_DIR}/cmake/numkong/targets.cmake"
          "${PROJECT_SOURCE_DIR}/cmake/NumKongArchive.cmake"
  COMMENT "NumKong archive (built once per compiler in ${KAVRODB_DEPS_DIR}/build)"
  USES_TERMINAL)
add_custom_target(kavrodb_numkong_archive DEPENDS "${_nk_archive}")
add_library(kavrodb_numkong STATIC IMPORTED GLOBAL)
set_target_properties(kavrodb_numkong PROPERTIES IMPORTED_LOCATION "${_nk_archive}")
target_include_directories(kavrodb_numkong SYSTEM INTERFACE "${NUMKONG_DIR}/include")
target_link_libraries(kavrodb_numkong INTERFACE m)
add_dependencies(kavrodb_numkong kavrodb_numkong_archive)

# usearch over NumKong's dispatched kernels: the C++ side declares the kernels
# only (every inline instruction-set variant off) and calls the library.
add_library(kavrodb_usearch INTERFACE)
target_include_directories(kavrodb_usearch SYSTEM INTERFACE "${USEARCH_DIR}/include")
set(_us_defs USEARCH_USE_NUMKONG=1 USEARCH_USE_OPENMP=0 NK_DYNAMIC_DISPATCH=1 NK_NATIVE_F16=0 NK_NATIVE_BF16=0)
include("${PROJECT_SOURCE_DIR}/cmake/numkong/targets.cmake")
foreach(name IN LISTS NUMKONG_ALL_TARGETS)
  list(APPEND _us_defs NK_TARGET_${name}=0)
endforeach()
target_compile_definitions(kavrodb_usearch INTERFACE ${_us_defs})
target_link_libraries(kavrodb_usearch INTERFACE kavrodb_numkong Threads::Threads)
