# One static library per subsystem folder under src/. Sources are the *.cc files
# of the folder itself (sub-folders are subsystems of their own); every library
# sees src/ as its include root. Dependencies point one way, downwards:
# python -> query -> exec -> plan/eval -> topology -> columns -> store -> value.
function(kavrodb_subsystem name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${dir}/*.cc")
  if(srcs)
    add_library(kavrodb_${name} STATIC ${srcs})
    target_include_directories(kavrodb_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(kavrodb_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(kavrodb_${name} INTERFACE)
    target_include_directories(kavrodb_${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(kavrodb_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Each library links the libraries whose headers its own files include. The
# folders search/ and io/ are planned and do not exist yet; their libraries
# are declared, with the links their users will need.
kavrodb_subsystem(value     value           DEPS Threads::Threads)
# The store also keeps the full-text postings that every node write
# maintains; ICU and the stemmer serve their tokeniser.
kavrodb_subsystem(store     store           DEPS kavrodb_value PkgConfig::LMDB PkgConfig::ICU kavrodb_stemmer Threads::Threads absl::flat_hash_map absl::flat_hash_set)
kavrodb_subsystem(columns   columns         DEPS kavrodb_store kavrodb_value absl::flat_hash_map)
# The topology folder also holds the shared handle `Graph` and the write
# transaction with its commit protocol, which feed the derived structures.
kavrodb_subsystem(topology  topology        DEPS kavrodb_columns kavrodb_store kavrodb_value kavrodb_graphblas Threads::Threads absl::flat_hash_map absl::flat_hash_set)
kavrodb_subsystem(syntax    cypher/syntax   DEPS kavrodb_value PkgConfig::ICU)
kavrodb_subsystem(semantic  cypher/semantic DEPS kavrodb_syntax kavrodb_value)
kavrodb_subsystem(temporal  cypher/temporal DEPS kavrodb_value absl::time absl::time_zone)
kavrodb_subsystem(eval      cypher/eval     DEPS kavrodb_syntax kavrodb_value kavrodb_temporal PkgConfig::RE2 PkgConfig::ICU)
# Planned: text search, vector search and hybrid retrieval, which the
# executor calls.
kavrodb_subsystem(search    search          DEPS kavrodb_topology kavrodb_eval)
kavrodb_subsystem(plan      cypher/plan     DEPS kavrodb_semantic kavrodb_syntax kavrodb_eval kavrodb_topology kavrodb_store kavrodb_value)
kavrodb_subsystem(exec      cypher/exec     DEPS kavrodb_plan kavrodb_eval kavrodb_syntax kavrodb_columns kavrodb_topology kavrodb_store kavrodb_value kavrodb_search absl::flat_hash_map)
kavrodb_subsystem(query     cypher/query    DEPS kavrodb_exec kavrodb_plan kavrodb_semantic kavrodb_syntax kavrodb_eval kavrodb_temporal kavrodb_topology kavrodb_store kavrodb_value)
# Planned: COPY FROM, EXPORT and IMPORT DATABASE, on top of the query driver.
kavrodb_subsystem(io        io              DEPS kavrodb_query)
