# Tests of the web pages. Each ui/src/**/<name>.test.ts(x) is the ctest `vitest_<name>` (label unit);
# each tests/ui/browser/<page>.test.mjs is `browser_<page>` (label ui), run by Node's test runner
# against build/ui-dist in Debian's Chromium.
set(UI_DIR ${CMAKE_SOURCE_DIR}/ui)
file(GLOB_RECURSE UI_UNIT_TESTS CONFIGURE_DEPENDS ${UI_DIR}/src/*.test.ts ${UI_DIR}/src/*.test.tsx)
foreach(t ${UI_UNIT_TESTS})
  get_filename_component(file ${t} NAME)
  string(REGEX REPLACE "\\.test\\.tsx?$" "" name ${file})
  file(RELATIVE_PATH rel ${UI_DIR} ${t})
  add_test(NAME vitest_${name} COMMAND ${UI_DIR}/node_modules/.bin/vitest run --reporter=dot ${rel}
    WORKING_DIRECTORY ${UI_DIR})
  set_tests_properties(vitest_${name} PROPERTIES LABELS unit TIMEOUT 300)
endforeach()

find_program(NODE_PROGRAM node REQUIRED)
file(GLOB UI_BROWSER_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui/browser/*.test.mjs)
foreach(t ${UI_BROWSER_TESTS})
  get_filename_component(file ${t} NAME)
  string(REGEX REPLACE "\\.test\\.mjs$" "" name ${file})
  add_test(NAME browser_${name} COMMAND ${NODE_PROGRAM} --test ${t})
  set_tests_properties(browser_${name} PROPERTIES LABELS ui TIMEOUT 300
    ENVIRONMENT "VEMTRA_UI_DIST=${CMAKE_BINARY_DIR}/ui-dist;VEMTRA_UI_DIR=${UI_DIR}")
endforeach()
