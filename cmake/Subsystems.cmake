# One static library per subsystem folder under src/. Sources are the *.cc files
# of the folder itself (sub-folders are subsystems of their own); every library
# sees src/ as its include root. Dependencies point one way, downwards, and
# each library links exactly the libraries whose headers its own files
# include: scripts/folder-graph.py checks both and prints the graph.
function(kavrodb_subsystem name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${dir}/*.cc")
  if(srcs)
    kavrodb_unity_alone(${srcs})
    add_library(kavrodb_${name} STATIC ${srcs})
    target_include_directories(kavrodb_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(kavrodb_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(kavrodb_${name} INTERFACE)
    target_include_directories(kavrodb_${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(kavrodb_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Each library links the libraries whose headers its own files include.
# The value folder's hash tables wrap absl's.
kavrodb_subsystem(value     value           DEPS Threads::Threads absl::flat_hash_map absl::flat_hash_set)
# The store also keeps the full-text postings that every node write
# maintains; ICU and the stemmer serve their tokeniser.
kavrodb_subsystem(store     store           DEPS kavrodb_value PkgConfig::LMDB PkgConfig::ICU kavrodb_stemmer Threads::Threads absl::flat_hash_map absl::flat_hash_set)
kavrodb_subsystem(columns   columns         DEPS kavrodb_store kavrodb_value absl::flat_hash_map)
# The adjacency snapshot and the sparse matrices (GraphBLAS) derived from the store.
kavrodb_subsystem(topology  topology        DEPS kavrodb_store kavrodb_value kavrodb_graphblas Threads::Threads absl::flat_hash_map absl::flat_hash_set)
# The shared handle `Graph`, the transactions and the commit protocol, which
# keep the derived structures in step with the store.
kavrodb_subsystem(graph     graph           DEPS kavrodb_columns kavrodb_topology kavrodb_store kavrodb_value Threads::Threads)
kavrodb_subsystem(algo      algo            DEPS kavrodb_graph kavrodb_columns kavrodb_topology kavrodb_store kavrodb_value)
kavrodb_subsystem(syntax    cypher/syntax   DEPS kavrodb_value PkgConfig::ICU)
kavrodb_subsystem(semantic  cypher/semantic DEPS kavrodb_syntax kavrodb_value)
kavrodb_subsystem(temporal  cypher/temporal DEPS kavrodb_value absl::time absl::time_zone)
kavrodb_subsystem(eval      cypher/eval     DEPS kavrodb_syntax kavrodb_value kavrodb_temporal PkgConfig::RE2 PkgConfig::ICU)
# Text search, vector search and hybrid retrieval, which the executor calls.
kavrodb_subsystem(search    search          DEPS kavrodb_algo kavrodb_graph kavrodb_columns kavrodb_topology kavrodb_store kavrodb_value)
kavrodb_subsystem(plan      cypher/plan     DEPS kavrodb_semantic kavrodb_syntax kavrodb_eval kavrodb_graph kavrodb_columns kavrodb_store kavrodb_value)
# The writers: CREATE, MERGE, SET, REMOVE and DELETE in the statement's write
# transaction, and the write part that applies a clause to rows.
kavrodb_subsystem(exec_write cypher/exec/write DEPS kavrodb_eval kavrodb_syntax kavrodb_graph kavrodb_store kavrodb_value)
# The row pipeline, with the row operations the column-batch engine builds on.
kavrodb_subsystem(exec      cypher/exec     DEPS kavrodb_exec_write kavrodb_plan kavrodb_eval kavrodb_syntax kavrodb_search kavrodb_algo kavrodb_graph kavrodb_columns kavrodb_topology kavrodb_store kavrodb_value absl::flat_hash_map)
# The column-batch engine; the query driver tries it before the row pipeline.
kavrodb_subsystem(exec_vectorized cypher/exec/vectorized DEPS kavrodb_exec kavrodb_plan kavrodb_eval kavrodb_semantic kavrodb_syntax kavrodb_algo kavrodb_columns kavrodb_topology kavrodb_store kavrodb_value absl::flat_hash_map)
# Import and export sit beside the executors: the query driver calls them.
kavrodb_subsystem(io        io              DEPS kavrodb_eval kavrodb_syntax kavrodb_graph kavrodb_store kavrodb_value absl::flat_hash_map ${CMAKE_DL_LIBS})
# The Parquet reader links the Arrow/Parquet libraries of the pyarrow wheel. It
# is built into the plugin libkavrodb_parquet.so, which `io` loads on the first
# Parquet read (so importing the module stays as quick as without Arrow); the
# plugin sits beside the Python module. It carries no path to Arrow: `io`
# loads those libraries by full path from wherever the running interpreter
# finds pyarrow (io/parquet_plugin.h).
kavrodb_subsystem(io_parquet io/parquet     DEPS kavrodb_io kavrodb_value absl::flat_hash_map kavrodb_parquet_core)
# It exports only its entry function.
set_target_properties(kavrodb_io_parquet PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
add_library(kavrodb_parquet_plugin MODULE $<TARGET_OBJECTS:kavrodb_io_parquet>)
target_link_libraries(kavrodb_parquet_plugin PRIVATE kavrodb_io kavrodb_value kavrodb_parquet_core)
target_link_options(kavrodb_parquet_plugin PRIVATE "LINKER:--exclude-libs,ALL")
set_target_properties(kavrodb_parquet_plugin PROPERTIES
  OUTPUT_NAME kavrodb_parquet
  LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/python"
  SKIP_BUILD_RPATH ON)
# Programs that run from the build tree (the C++ tests) find the plugin here,
# and programs without a Python interpreter find Arrow in the configured
# pyarrow directory.
get_filename_component(_arrow_library_name "${kavrodb_arrow_core_LOCATION}" NAME)
get_filename_component(_parquet_library_name "${kavrodb_parquet_core_LOCATION}" NAME)
target_compile_definitions(kavrodb_io PRIVATE
  KAVRODB_PARQUET_PLUGIN_BUILD_PATH="$<TARGET_FILE:kavrodb_parquet_plugin>"
  KAVRODB_ARROW_LIBRARY="${_arrow_library_name}"
  KAVRODB_PARQUET_LIBRARY="${_parquet_library_name}"
  KAVRODB_ARROW_LIBRARY_DIR="${PYARROW_LIBRARY_DIR}"
  KAVRODB_PYARROW_VERSION="${PYARROW_VERSION}")
if(KAVRODB_PYTHON)
  install(TARGETS kavrodb_parquet_plugin LIBRARY DESTINATION .)
endif()
kavrodb_subsystem(query     cypher/query    DEPS kavrodb_exec_vectorized kavrodb_exec kavrodb_exec_write kavrodb_io kavrodb_plan kavrodb_semantic kavrodb_syntax kavrodb_eval kavrodb_temporal kavrodb_search kavrodb_algo kavrodb_graph kavrodb_topology kavrodb_store kavrodb_value)
# Whatever runs statements needs the Parquet plugin built.
add_dependencies(kavrodb_query kavrodb_parquet_plugin)
# The database the Python module calls: it fronts statements, direct writes,
# text and vector search, hybrid retrieval and upkeep.
kavrodb_subsystem(database  database        DEPS kavrodb_query kavrodb_search kavrodb_io kavrodb_graph kavrodb_eval kavrodb_store kavrodb_value)
