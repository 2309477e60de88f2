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

# Which instruction-set kernels this compiler can build; the library's probes
# (one small source per set) decide, as in its own build.
include(CheckSourceCompiles)
set(_nk_probes_x86
  "HASWELL x86_haswell -mavx2 -mfma -mf16c"
  "SKYLAKE x86_skylake -mavx512f -mavx512bw -mavx512dq -mavx512vl"
  "ICELAKE x86_icelake -mavx512vnni -mavx512vl"
  "GENOA x86_genoa -mavx512bf16 -mavx512vl"
  "SAPPHIRE x86_sapphire -mavx512fp16 -mavx512vl"
  "SAPPHIREAMX x86_sapphireamx -mamx-tile -mamx-int8 -mamx-bf16 -mavx512fp16"
  "GRANITEAMX x86_graniteamx -mamx-tile -mamx-fp16"
  "DIAMOND x86_diamond -mavx10.2-512"
  "TURIN x86_turin -mavx512vp2intersect -mavx512bf16"
  "ALDER x86_alder -mavxvnni"
  "SIERRA x86_sierra -mavxvnniint8")
set(_nk_probes_arm
  "NEON arm_neon -march=armv8-a+simd"
  "NEONHALF arm_neon_half -march=armv8.2-a+simd+fp16"
  "NEONSDOT arm_neon_sdot -march=armv8.2-a+dotprod"
  "NEONBFDOT arm_neon_bfdot -march=armv8.6-a+simd+bf16"
  "NEONFHM arm_neon_fhm -march=armv8.2-a+simd+fp16+fp16fml"
  "SVE arm_sve -march=armv8.2-a+sve"
  "SVEHALF arm_sve_half -march=armv8.2-a+sve+fp16"
  "SVEBFDOT arm_sve_bfdot -march=armv8.2-a+sve+bf16"
  "SVESDOT arm_sve_sdot -march=armv8.2-a+sve+dotprod"
  "SVE2 arm_sve2 -march=armv8.2-a+sve2")
set(_nk_all_targets
  HASWELL SKYLAKE ICELAKE GENOA SAPPHIRE SAPPHIREAMX GRANITEAMX DIAMOND TURIN ALDER SIERRA
  NEON NEONHALF NEONSDOT NEONBFDOT NEONFHM NEONFP8 SVE SVEHALF SVEBFDOT SVESDOT SVE2 SVE2P1
  SME SME2 SME2P1 SMEF64 SMEHALF SMEBF16 SMEBI32 SMELUT2 SMEFA64
  RVV RVVHALF RVVBF16 RVVBB LOONGSONASX POWERVSX V128RELAXED)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_nk_probes ${_nk_probes_x86})
  set(_nk_baseline -march=x86-64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(_nk_probes ${_nk_probes_arm})
  set(_nk_baseline -march=armv8-a)
else()
  set(_nk_probes)
  set(_nk_baseline)
endif()
set(_nk_defs NK_DYNAMIC_DISPATCH=1 NK_NATIVE_F16=0 NK_NATIVE_BF16=0)
set(_nk_enabled)
foreach(probe IN LISTS _nk_probes)
  string(REPLACE " " ";" probe "${probe}")
  list(POP_FRONT probe name file)
  file(READ "${NUMKONG_DIR}/probes/${file}.c" _src)
  set(CMAKE_REQUIRED_FLAGS "${probe}")
  string(REPLACE ";" " " CMAKE_REQUIRED_FLAGS "${CMAKE_REQUIRED_FLAGS}")
  set(CMAKE_REQUIRED_QUIET ON)
  check_source_compiles(C "${_src}" NK_PROBE_${name})
  unset(CMAKE_REQUIRED_FLAGS)
  if(NK_PROBE_${name})
    list(APPEND _nk_enabled ${name})
  endif()
endforeach()
foreach(name IN LISTS _nk_all_targets)
  if(name IN_LIST _nk_enabled)
    list(APPEND _nk_defs NK_TARGET_${name}=1)
  else()
    list(APPEND _nk_defs NK_TARGET_${name}=0)
  endif()
endforeach()
message(STATUS "NumKong kernels: serial ${_nk_enabled}")

file(GLOB _nk_dispatch "${NUMKONG_DIR}/c/dispatch_*.c")
add_library(kavrodb_numkong STATIC "${NUMKONG_DIR}/c/numkong.c" ${_nk_dispatch})
target_include_directories(kavrodb_numkong SYSTEM PUBLIC "${NUMKONG_DIR}/include")
target_include_directories(kavrodb_numkong PRIVATE "${NUMKONG_DIR}/c")
target_compile_definitions(kavrodb_numkong PRIVATE ${_nk_defs})
set_target_properties(kavrodb_numkong PROPERTIES C_STANDARD 11 C_EXTENSIONS ON C_VISIBILITY_PRESET hidden)
# The kernels stay as written: no auto-vectorised baseline, warnings hushed.
target_compile_options(kavrodb_numkong PRIVATE -O3 -w ${_nk_baseline} -fno-tree-vectorize -fno-tree-slp-vectorize)
target_link_libraries(kavrodb_numkong PUBLIC m)

# usearch over NumKong's dispatched kernels: the C++ side declares the kernels
# only (every inline instruction-set variant off) and calls the library.
add_library(kavrodb_usearch INTERFACE)
target_include_directories(kavrodb_usearch SYSTEM INTERFACE "${USEARCH_DIR}/include")
set(_us_defs USEARCH_USE_NUMKONG=1 USEARCH_USE_OPENMP=0 NK_DYNAMIC_DISPATCH=1 NK_NATIVE_F16=0 NK_NATIVE_BF16=0)
foreach(name IN LISTS _nk_all_targets)
  list(APPEND _us_defs NK_TARGET_${name}=0)
endforeach()
target_compile_definitions(kavrodb_usearch INTERFACE ${_us_defs})
target_link_libraries(kavrodb_usearch INTERFACE kavrodb_numkong Threads::Threads)
