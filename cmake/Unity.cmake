# Unity builds (-DCMAKE_UNITY_BUILD=ON; scripts/test.sh turns them on for every
# pass, so that a cold run fits a small machine) compile the sources
# of a target a few at a time as one translation unit. A file that defines an
# internal name (in an unnamed namespace) which another file of its target
# defines too cannot share one: it is named here and compiled on its own. When
# a unity build stops at "redefinition of ...", add the file it names.
set(KAVRODB_UNITY_ALONE
  # src/
  scan.cc leaf_operators.cc eval_lists.cc evaluator.cc fn_convert.cc fn_list.cc fn_math.cc fn_operators.cc fn_string.cc
  fn_temporal.cc fn_vector.cc batch_plan.cc write_merge.cc degree_centrality.cc text.cc vector_index.cc matrix_set.cc
  # Compiled at -O2 in one unit with the other executor files, the correlated
  # seek's error path freed one message twice (tests/python/test_per_row_patterns.py
  # aborted); on its own, at -O0, and file by file it runs clean under valgrind.
  correlated_seek.cc
  # tests/cpp/
  dictionary_column_test.cc histogram_test.cc lookup_test.cc property_column_test.cc operators_test.cc
  estimates_test.cc explain_test.cc optimize_test.cc planner_test.cc printer_test.cc query_text_test.cc
  variables_test.cc node_ops_test.cc expression_test.cc lexer_test.cc pathological_test.cc statement_test.cc)

# kavrodb_unity_alone(SOURCES...): marks those of the sources named above.
function(kavrodb_unity_alone)
  foreach(src IN LISTS ARGN)
    get_filename_component(name "${src}" NAME)
    if(name IN_LIST KAVRODB_UNITY_ALONE)
      set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
