# Every test of the project is added through morquill_add_test(), so that the
# Wine sessions, the serial lines and the labels are decided in one place.
include(GoogleTest)
include(${CMAKE_CURRENT_LIST_DIR}/wine/ports.cmake)

# The ctest fixture of this tree's Wine session (one `wineserver -p` and the
# session line, cmake/wine/session.sh): `wine` in the Windows tree, where the
# Windows tests run; `e2e_wine` in the native tree, which runs the Windows
# tree's programs and so has none without MORQUILL_WIN_BIN (its tests skip).
if(WIN32)
  set(MORQUILL_WINE_FIXTURE wine)
elseif(MORQUILL_WIN_BIN)
  set(MORQUILL_WINE_FIXTURE e2e_wine)
else()
  set(MORQUILL_WINE_FIXTURE "")
endif()

# morquill_wine_session(PREFIX LEFTOVERS [RUN_SERIAL]): the tests PREFIX.start
# and PREFIX.stop that set up and clean up MORQUILL_WINE_FIXTURE, and LEFTOVERS,
# which checks afterwards that nothing of the run remains (every test's clean-up).
function(morquill_wine_session prefix leftovers)
  cmake_parse_arguments(arg "RUN_SERIAL" "" "" ${ARGN})
  set(session sh ${CMAKE_SOURCE_DIR}/cmake/wine/session.sh)
  set(alone)
  if(arg_RUN_SERIAL)
    set(alone RUN_SERIAL)
  endif()
  morquill_add_test(${prefix}.start COMMAND ${session} start ${CMAKE_BINARY_DIR} TIMEOUT 180 ${alone}
                    PROPERTIES FIXTURES_SETUP ${MORQUILL_WINE_FIXTURE})
  morquill_add_test(${prefix}.stop COMMAND ${session} stop ${CMAKE_BINARY_DIR}
                    PROPERTIES FIXTURES_CLEANUP ${MORQUILL_WINE_FIXTURE})
  morquill_add_test(${leftovers} COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/wine/leftovers.sh ${CMAKE_BINARY_DIR}
                    PROPERTIES DEPENDS ${prefix}.stop)
endfunction()

# morquill_add_test(NAME COMMAND PROGRAM ARGS... [GTEST [SKIPS]] [WINE] [LOCK NAME] [RUN_SERIAL]
#                   [TIMEOUT S] [LABELS L...] [ENVIRONMENT VAR=VALUE...] [PROPERTIES P V...])
# morquill_add_test(PREFIX DISCOVER TARGET [FILTER GTEST_FILTER] ...the same options)
# GTEST: a GoogleTest program (no colours in the log). SKIPS: the program runs
# one case, so a skipped case shows as a skipped test (as a discovered case
# always does); a program of many cases with one skipped still passes.
# WINE: needs this tree's Wine session (MORQUILL_WINE_FIXTURE).
# LOCK: a resource such as a serial line that one test holds at a time.
# Each test is labelled with the folder of tests it comes from (ctest -L board).
# DISCOVER makes one test for each GoogleTest case of TARGET that FILTER
# selects, named PREFIX and the case's name.
function(morquill_add_test name)
  cmake_parse_arguments(arg "GTEST;SKIPS;WINE;RUN_SERIAL" "TIMEOUT;LOCK;DISCOVER;FILTER"
                        "COMMAND;LABELS;ENVIRONMENT;PROPERTIES" ${ARGN})
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "morquill_add_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" folder "${folder}")
  # One label in the flat list of properties; more are set apart below.
  set(properties LABELS ${folder})
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_WINE AND MORQUILL_WINE_FIXTURE)
    list(APPEND properties FIXTURES_REQUIRED ${MORQUILL_WINE_FIXTURE})
  endif()
  if(arg_LOCK)
    list(APPEND properties RESOURCE_LOCK ${arg_LOCK})
  endif()
  if(arg_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL ON)
  endif()
  if(arg_SKIPS OR arg_DISCOVER)
    list(APPEND properties SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endif()

  if(arg_DISCOVER)
    # Discovered tests take their properties as one flat list: an environment
    # of more than one variable would not survive it.
    list(LENGTH arg_ENVIRONMENT variables)
    if(variables GREATER 1 OR arg_LABELS)
      message(FATAL_ERROR "morquill_add_test(${name}): DISCOVER takes one ENVIRONMENT variable at most, no LABELS")
    endif()
    if(arg_ENVIRONMENT)
      list(APPEND properties ENVIRONMENT "${arg_ENVIRONMENT}")
    endif()
    set(filter)
    if(arg_FILTER)
      set(filter TEST_FILTER ${arg_FILTER})
    endif()
    gtest_discover_tests(${arg_DISCOVER} TEST_PREFIX ${name} ${filter} EXTRA_ARGS --gtest_color=no NO_PRETTY_VALUES
                         DISCOVERY_TIMEOUT 30 PROPERTIES ${properties} ${arg_PROPERTIES})
    return()
  endif()

  set(command ${arg_COMMAND})
  if(arg_GTEST)
    list(APPEND command --gtest_color=no)
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES ${properties} ${arg_PROPERTIES})
  if(arg_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  if(arg_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${folder};${arg_LABELS}")
  endif()
endfunction()
