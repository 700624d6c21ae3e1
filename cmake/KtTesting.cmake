# Test helpers. In the cross build every test executable runs under Wine through the generated
# wine-run wrapper (CMAKE_CROSSCOMPILING_EMULATOR); the "wine" fixture sets up the tree's template
# prefix (wine-template/, never run in) and starts the shared prefix, wineserver and private
# display once for a ctest run, and stops them afterwards. A test that needs the desktop or COM
# ports (RESOURCE_LOCK desktop, comports or comN) runs with a Wine state of its own instead
# (wine-tests/NAME: a copy of the template, its own server, display and COM links, made for the
# test and removed after it), so such tests run side by side and none sees what another does. The wrapper
# turns on the checks that make a window-timer call from a foreign thread fatal
# (platform/window_timer.h) and Wine's heap checking (scripts/wine-run.sh), faults that Wine
# itself would let pass; KT_HEAP_CHECK= (empty) turns the heap checking off for a run.

macro(kt_setup_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(library gtest gtest_main gmock gmock_main)
    kt_build_as_test_code(${library})
  endforeach()
  # GoogleTest's and GoogleMock's headers, parsed once for all test programs: they cost a test
  # source several seconds each. No Windows header goes in: a test includes what it needs.
  add_library(kt_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
  target_link_libraries(kt_test_pch PRIVATE GTest::gmock GTest::gtest)
  kt_build_as_test_code(kt_test_pch)
  target_precompile_headers(kt_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h> <algorithm> <atomic>
                            <chrono> <functional> <map> <memory> <mutex> <sstream> <string> <thread> <vector>)
  if(WIN32)
    set(KT_WINE_STATE ${CMAKE_BINARY_DIR}/wine)
    set(KT_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
    set(KT_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine-template)
    set(KT_WINE_TESTS ${CMAKE_BINARY_DIR}/wine-tests)
    file(WRITE ${KT_WINE_RUN}
      "#!/usr/bin/env bash\nexport KT_WINE_STATE=\${KT_WINE_STATE:-'${KT_WINE_STATE}'}\nexport KT_WINE_TEMPLATE=\${KT_WINE_TEMPLATE-'${KT_WINE_TEMPLATE}'}\nexport KT_CHECK_WINDOW_THREADS=1\nexport KT_HEAP_CHECK=\${KT_HEAP_CHECK-1}\nexec '${PROJECT_SOURCE_DIR}/scripts/wine-run.sh' \"$@\"\n")
    file(CHMOD ${KT_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KT_WINE_RUN})
    add_test(NAME wine_up COMMAND ${KT_WINE_RUN} --env)
    set_tests_properties(wine_up PROPERTIES FIXTURES_SETUP wine)
    add_test(NAME wine_down COMMAND sh -c "'${KT_WINE_RUN}' --stop && '${KT_WINE_RUN}' --stop-isolated '${KT_WINE_TESTS}'")
    set_tests_properties(wine_down PROPERTIES FIXTURES_CLEANUP wine)
  endif()
endmacro()

# The test programs' own sources (and GoogleTest's) are built without optimisation and with line
# tables only: that halves their compile time, the larger part of a fresh build, while a
# backtrace under Wine still names functions, files and lines. The code under test is the product's libraries, built as the
# programs are. The precompiled header must be built the same way to be usable.
# kt_build_as_test_code(TARGET): for a test helper library (kt_use_test_pch does it itself).
function(kt_build_as_test_code target)
  target_compile_options(${target} PRIVATE -O0 -g1)
endfunction()

# kt_use_test_pch(TARGET): a test program built with the shared precompiled header (for test
# programs made with add_executable; kt_add_test does it itself).
function(kt_use_test_pch target)
  target_precompile_headers(${target} REUSE_FROM kt_test_pch)
  kt_build_as_test_code(${target})
endfunction()

# The locks that a Wine state of the test's own replaces: the desktop and the COM ports.
function(_kt_split_locks locks shared_out isolated_out)
  set(shared "")
  set(isolated FALSE)
  foreach(lock IN LISTS locks)
    if(WIN32 AND lock MATCHES "^(desktop|comports|com[0-9]+)$")
      set(isolated TRUE)
    else()
      list(APPEND shared ${lock})
    endif()
  endforeach()
  set(${shared_out} "${shared}" PARENT_SCOPE)
  set(${isolated_out} ${isolated} PARENT_SCOPE)
endfunction()

# The command that runs COMMAND... in a Wine state of its own for test NAME.
function(_kt_isolated_command name out)
  set(${out} ${KT_WINE_RUN} --isolated ${KT_WINE_TESTS}/${name} ${ARGN} PARENT_SCOPE)
endfunction()

# The properties every test of the project gets: a time limit, labels, locks on what is still
# shared and, in the cross build, the Wine fixture.
function(_kt_test_properties name timeout labels locks)
  if(NOT timeout)
    set(timeout 300)
  endif()
  # The time limit stands for the cost until ctest has measured one: the long tests start first
  # in a fresh tree instead of last.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} COST ${timeout})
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
  kt_use_test_pch(${name})
  _kt_split_locks("${T_RESOURCE_LOCK}" locks isolated)
  if(isolated)
    _kt_isolated_command(${name} command ${KT_WINE_RUN} $<TARGET_FILE:${name}> --gtest_brief=1)
    add_test(NAME ${name} COMMAND ${command})
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  endif()
  _kt_test_properties(${name} "${T_TIMEOUT}" "${T_LABELS}" "${locks}")
endfunction()

# kt_add_script_test(NAME COMMAND cmd... [NO_HEAP_CHECK] [RESOURCE_LOCK lock...] [TIMEOUT s] [LABELS l...]
#                    [SHARDS n])
# A test driven from the Linux side (Python or shell): it gets the wine runner and the build
# tree's paths in its environment (Python scripts find tests/rig relative to their own file).
# The Wine state folder is the runner's (its --env names it), so a KT_WINE_STATE given to ctest
# reaches the programs and the scripts alike; a test that takes the desktop or COM ports gets a
# state folder of its own (see the top of this file).
# NO_HEAP_CHECK runs it without Wine's heap checking: for the
# exchange stress runs, whose timing the checking slows several times over.
# SHARDS n registers the tests NAME_1 ... NAME_n, each running every n-th case of the script
# (KT_TEST_SHARD=k/n, which ktrig.shard reads), so the rows of a long table that wait (a silent
# device, a late answer) run side by side, each shard in a state of its own.
function(kt_add_script_test name)
  cmake_parse_arguments(T "NO_HEAP_CHECK" "TIMEOUT;SHARDS" "COMMAND;RESOURCE_LOCK;LABELS" ${ARGN})
  set(environment "KT_WINE_RUN=${KT_WINE_RUN};KT_BUILD_DIR=${CMAKE_BINARY_DIR};KT_SOURCE_DIR=${PROJECT_SOURCE_DIR};KT_NATIVE_BUILD_DIR=${KT_NATIVE_BUILD_DIR}")
  if(WIN32)
    list(APPEND environment "KT_WINE_TEMPLATE=${KT_WINE_TEMPLATE}")
  endif()
  if(T_NO_HEAP_CHECK)
    list(APPEND environment "KT_HEAP_CHECK=")
  endif()
  if(T_SHARDS)
    foreach(shard RANGE 1 ${T_SHARDS})
      _kt_add_script_test(${name}_${shard} "${T_COMMAND}" "${environment};KT_TEST_SHARD=${shard}/${T_SHARDS}"
                          "${T_RESOURCE_LOCK}" "${T_TIMEOUT}" "${T_LABELS}")
    endforeach()
  else()
    _kt_add_script_test(${name} "${T_COMMAND}" "${environment}" "${T_RESOURCE_LOCK}" "${T_TIMEOUT}" "${T_LABELS}")
  endif()
endfunction()

function(_kt_add_script_test name command environment locks timeout labels)
  _kt_split_locks("${locks}" locks isolated)
  if(isolated)
    _kt_isolated_command(${name} command ${command})
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  _kt_test_properties(${name} "${timeout}" "${labels}" "${locks}")
endfunction()
