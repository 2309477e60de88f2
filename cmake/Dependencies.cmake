# System libraries, all from the distribution's packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LMDB REQUIRED IMPORTED_TARGET lmdb)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
find_package(absl REQUIRED)
find_package(Threads REQUIRED)

find_path(GRAPHBLAS_INCLUDE_DIR GraphBLAS.h PATH_SUFFIXES suitesparse REQUIRED)
find_library(GRAPHBLAS_LIBRARY NAMES graphblas REQUIRED)
add_library(kavrodb_graphblas INTERFACE)
target_include_directories(kavrodb_graphblas SYSTEM INTERFACE ${GRAPHBLAS_INCLUDE_DIR})
target_link_libraries(kavrodb_graphblas INTERFACE ${GRAPHBLAS_LIBRARY})

find_path(STEMMER_INCLUDE_DIR libstemmer.h REQUIRED)
find_library(STEMMER_LIBRARY NAMES stemmer REQUIRED)
add_library(kavrodb_stemmer INTERFACE)
target_include_directories(kavrodb_stemmer SYSTEM INTERFACE ${STEMMER_INCLUDE_DIR})
target_link_libraries(kavrodb_stemmer INTERFACE ${STEMMER_LIBRARY})

# Arrow/Parquet C++ of the pyarrow wheel, for Parquet input.
include(cmake/Arrow.cmake)
