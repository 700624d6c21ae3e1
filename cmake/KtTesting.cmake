# Test helpers. In the cross build every test executable runs under Wine through the generated
# wine-run wrapper (CMAKE_CROSSCOMPILING_EMULATOR); the "wine" fixture starts the prefix, the
# wineserver and the private display once for a ctest run and stops them afterwards. The wrapper
# turns on the checks that make a window-timer call from a foreign thread fatal
# (platform/window_timer.h) and Wine's heap checking (scripts/wine-run.sh), faults that Wine
# itself would let pass; KT_HEAP_CHECK= (empty) turns the heap checking off for a run.

macro(kt_setup_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(WIN32)
    set(KT_WINE_STATE ${CMAKE_BINARY_DIR}/wine)
    set(KT_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
    file(WRITE ${KT_WINE_RUN}
      "#!/usr/bin/env bash\nexport KT_WINE_STATE=\${KT_WINE_STATE:-'${KT_WINE_STATE}'}\nexport KT_CHECK_WINDOW_THREADS=1\nexport KT_HEAP_CHECK=\${KT_HEAP_CHECK-1}\nexec '${PROJECT_SOURCE_DIR}/scripts/wine-run.sh' \"$@\"\n")
    file(CHMOD ${KT_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KT_WINE_RUN})
    add_test(NAME wine_up COMMAND ${KT_WINE_RUN} --env)
    set_tests_properties(wine_up PROPERTIES FIXTURES_SETUP wine)
    add_test(NAME wine_down COMMAND ${KT_WINE_RUN} --stop)
    set_tests_properties(wine_down PROPERTIES FIXTURES_CLEANUP wine)
  endif()
endmacro()

# The properties every test of the project gets: a time limit, labels, locks on shared
# resources (COM ports, the desktop) and, in the cross build, the Wine fixture.
function(_kt_test_properties name timeout labels locks)
  if(NOT timeout)
    set(timeout 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
  if(labels)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  endif()
  if(locks)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
  if(WIN32)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

# kt_add_test(NAME SOURCES src... [LIBS lib...] [RESOURCE_LOCK lock...] [TIMEOUT s] [LABELS l...])
# One process per test binary: under Wine a process start is the expensive part.
function(kt_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  _kt_test_properties(${name} "${T_TIMEOUT}" "${T_LABELS}" "${T_RESOURCE_LOCK}")
endfunction()

# kt_add_script_test(NAME COMMAND cmd... [NO_HEAP_CHECK] [RESOURCE_LOCK lock...] [TIMEOUT s] [LABELS l...])
# A test driven from the Linux side (Python or shell): it gets the wine runner and the build
# tree's paths in its environment (Python scripts find tests/rig relative to their own file).
# The Wine state folder is the runner's (its --env names it), so a KT_WINE_STATE given to ctest
# reaches the programs and the scripts alike.
# NO_HEAP_CHECK runs it without Wine's heap checking: for the
# exchange stress runs, whose timing the checking slows several times over.
function(kt_add_script_test name)
  cmake_parse_arguments(T "NO_HEAP_CHECK" "TIMEOUT" "COMMAND;RESOURCE_LOCK;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set(environment "KT_WINE_RUN=${KT_WINE_RUN};KT_BUILD_DIR=${CMAKE_BINARY_DIR};KT_SOURCE_DIR=${PROJECT_SOURCE_DIR};KT_NATIVE_BUILD_DIR=${KT_NATIVE_BUILD_DIR}")
  if(T_NO_HEAP_CHECK)
    list(APPEND environment "KT_HEAP_CHECK=")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  _kt_test_properties(${name} "${T_TIMEOUT}" "${T_LABELS}" "${T_RESOURCE_LOCK}")
endfunction()
