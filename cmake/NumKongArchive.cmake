# cmake -P: provides the NumKong archive for one build directory. The archive
# is built once per compiler into CACHE_DIR (under the vector-library cache,
# outside every build tree) by the project cmake/numkong/, under a lock, so
# that every build directory and every pass reuses it; then it is copied to
# OUTPUT. Variables: SOURCE_DIR (cmake/numkong), NUMKONG_DIR, CACHE_DIR,
# OUTPUT, C_COMPILER, GENERATOR, MAKE_PROGRAM, LAUNCHER (may be empty).
foreach(var SOURCE_DIR NUMKONG_DIR CACHE_DIR OUTPUT C_COMPILER GENERATOR)
  if(NOT ${var})
    message(FATAL_ERROR "NumKongArchive.cmake: ${var} is not set")
  endif()
endforeach()

file(MAKE_DIRECTORY "${CACHE_DIR}")
file(LOCK "${CACHE_DIR}/lock" GUARD FILE TIMEOUT 3600)
if(NOT EXISTS "${CACHE_DIR}/libnumkong.a")
  message(STATUS "Building the NumKong archive in ${CACHE_DIR}")
  file(REMOVE_RECURSE "${CACHE_DIR}/build")
  set(args -S "${SOURCE_DIR}" -B "${CACHE_DIR}/build" -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=Release
           "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DNUMKONG_DIR=${NUMKONG_DIR}")
  if(MAKE_PROGRAM)
    list(APPEND args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
  endif()
  if(LAUNCHER)
    list(APPEND args "-DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" ${args} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  # Parallel as CMAKE_BUILD_PARALLEL_LEVEL says, else as the build tool chooses.
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${CACHE_DIR}/build" COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${CACHE_DIR}/build/kernels.txt" kernels)
  file(WRITE "${CACHE_DIR}/kernels.txt" "${kernels}")
  # Published last: its presence says the build is complete.
  file(COPY_FILE "${CACHE_DIR}/build/libnumkong.a" "${CACHE_DIR}/libnumkong.a.part")
  file(RENAME "${CACHE_DIR}/libnumkong.a.part" "${CACHE_DIR}/libnumkong.a")
  file(REMOVE_RECURSE "${CACHE_DIR}/build")
endif()
file(READ "${CACHE_DIR}/kernels.txt" kernels)
string(STRIP "${kernels}" kernels)
message(STATUS "NumKong kernels: ${kernels}")
file(COPY_FILE "${CACHE_DIR}/libnumkong.a" "${OUTPUT}")
