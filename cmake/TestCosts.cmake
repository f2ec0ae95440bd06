# ctest starts the tests it knows to be long first, from the run times it keeps
# in Testing/Temporary/CTestCostData.txt. A new build folder has none, so the
# tests would start in the order they are defined and a long one defined late
# would run on alone at the end of the suite. The folder starts with the run
# times of a full run instead, per kind of build (those under a second are left
# out: they start last, as before); ctest keeps them up to date from then on.
# To refresh: copy Testing/Temporary/CTestCostData.txt of a `make test` build
# folder here, without its tests under a second and the lines from "---" on.
if(RAVIO_SANITIZE)
  set(ravio_test_costs asan)
elseif(RAVIO_SANITIZE_THREAD)
  set(ravio_test_costs tsan)
else()
  set(ravio_test_costs plain)
endif()
set(ravio_cost_data ${CMAKE_BINARY_DIR}/Testing/Temporary/CTestCostData.txt)
if(NOT EXISTS ${ravio_cost_data})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/Testing/Temporary)
  file(COPY_FILE ${CMAKE_CURRENT_LIST_DIR}/test-costs/${ravio_test_costs}.txt ${ravio_cost_data})
endif()
