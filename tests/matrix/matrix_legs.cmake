# Read by CTest with the suite's tests: the driver matrix's tests, a pair a
# leg that legs.tsv says the suite asserts, from the table's one reader.
# Set before: MATRIX_REPORT, VERDICT, LEGS_FILE, MATRIX_TESTS (this folder)
# and MATRIX_OUT (where the runs go).
#
#   matrix_good_LEG    the leg against the library as released
#   matrix_fault_LEG   against one with the DirectDraw fault, which must do
#                      on the leg what its fault column says
#   compare_fault_LEG  what changed between the two: exactly the fault's cells
#
# A table that cannot be read, or a reader not built, is a test that fails
# saying so: no leg is left out unseen.
if(NOT EXISTS "${MATRIX_REPORT}")
  add_test(matrix_legs sh -c "echo '${MATRIX_REPORT} is not built: build the project before the suite'; exit 1")
  return()
endif()
execute_process(COMMAND "${MATRIX_REPORT}" --legs "${LEGS_FILE}" --describe
                OUTPUT_VARIABLE legs ERROR_VARIABLE why RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  string(REPLACE "'" "" why "${why}")
  add_test(matrix_legs sh -c "echo 'the legs cannot be read: ${why}'; exit 1")
  return()
endif()
string(JSON count LENGTH "${legs}")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON leg GET "${legs}" ${i} leg)
  string(JSON system GET "${legs}" ${i} system)
  string(JSON suite GET "${legs}" ${i} suite)
  if(NOT suite STREQUAL "asserted")
    continue()
  endif()
  add_test(matrix_good_${leg} bash "${MATRIX_TESTS}/matrix_test.sh" good "${MATRIX_OUT}/good-${leg}" "${VERDICT}" ${leg})
  add_test(matrix_fault_${leg} bash "${MATRIX_TESTS}/matrix_test.sh" fault "${MATRIX_OUT}/fault-${leg}" "${VERDICT}"
           "${MATRIX_OUT}/good-${leg}" ${leg})
  add_test(compare_fault_${leg} bash "${MATRIX_TESTS}/compare_runs_test.sh" "${MATRIX_OUT}/compare-${leg}" "${VERDICT}"
           "${MATRIX_OUT}/good-${leg}" "${MATRIX_OUT}/fault-${leg}" ${leg})
  # A Windows leg keeps about two cores busy (Wine, its server, Xvfb): so
  # many at once that their starts outrun run.sh's bound would judge the
  # machine, not the library.
  if(system STREQUAL "windows")
    set(labels "matrix;wine")
    set(cost 15)
    set(processors 2)
  else()
    set(labels "matrix")
    set(cost 5)
    set(processors 1)
  endif()
  set_tests_properties(matrix_good_${leg} matrix_fault_${leg} PROPERTIES TIMEOUT 900 LABELS "${labels}"
    ENVIRONMENT PROJECT_BUILD_CURRENT=1 COST ${cost} PROCESSORS ${processors})
  set_tests_properties(matrix_fault_${leg} PROPERTIES DEPENDS matrix_good_${leg})
  set_tests_properties(matrix_good_${leg} PROPERTIES FIXTURES_SETUP matrix_good_${leg})
  set_tests_properties(matrix_fault_${leg} PROPERTIES FIXTURES_SETUP matrix_fault_${leg}
    FIXTURES_REQUIRED matrix_good_${leg})
  set_tests_properties(compare_fault_${leg} PROPERTIES TIMEOUT 60 LABELS "${labels}"
    FIXTURES_REQUIRED "matrix_good_${leg};matrix_fault_${leg}")
endforeach()
