# No test starts the user's desktop programs or reaches a display: every test
# runs without DISPLAY and WAYLAND_DISPLAY, and with stand-ins for the
# programs that the code may start first on its PATH (desktop_stand_in.sh,
# which records each call in the folder's calls.log). The DesktopGuard
# fixture empties the record before the tests and fails after them when any
# stand-in was called; each suite program also fails the test that made the
# call (test_main.cpp).

set(KESTRUN_STAND_IN_DIR ${CMAKE_CURRENT_BINARY_DIR}/desktop-stand-ins)
foreach(program xdg-open gio kde-open kde-open5 gnome-open nautilus dolphin thunar nemo caja pcmanfm open
                explorer.exe resolve ffplay)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/desktop_stand_in.sh ${KESTRUN_STAND_IN_DIR}/${program} COPYONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
endforeach()
set(KESTRUN_TEST_ENVIRONMENT "PATH=path_list_prepend:${KESTRUN_STAND_IN_DIR}"
    "KESTRUN_STAND_IN_DIR=set:${KESTRUN_STAND_IN_DIR}" "DISPLAY=unset:" "WAYLAND_DISPLAY=unset:")

set(calls sh ${CMAKE_CURRENT_LIST_DIR}/desktop_calls.sh)
add_test(NAME DesktopGuard.ClearTheRecord COMMAND ${calls} clear ${KESTRUN_STAND_IN_DIR}/calls.log)
add_test(NAME DesktopGuard.NoTestStartedADesktopProgram COMMAND ${calls} check ${KESTRUN_STAND_IN_DIR}/calls.log)
set_tests_properties(DesktopGuard.ClearTheRecord PROPERTIES FIXTURES_SETUP DesktopGuard)
set_tests_properties(DesktopGuard.NoTestStartedADesktopProgram PROPERTIES FIXTURES_CLEANUP DesktopGuard)

# Puts the tests named under the guard, with the tests' time limit.
function(kestrun_guard_tests)
  set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT_MODIFICATION "${KESTRUN_TEST_ENVIRONMENT}"
                       FIXTURES_REQUIRED DesktopGuard TIMEOUT ${KESTRUN_TEST_TIMEOUT})
endfunction()

# The same for the tests that CTest finds in a suite program, whose
# gtest_discover_tests(PROPERTIES) cannot carry a list: a CTest script run
# after the suite's own sets them on the suite's list of tests.
function(kestrun_guard_suite suite)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${suite}_guard.cmake)
  file(WRITE ${script}
       "if(${suite}_TESTS)\n"
       "  set_tests_properties(\${${suite}_TESTS} PROPERTIES\n"
       "    ENVIRONMENT_MODIFICATION [==[${KESTRUN_TEST_ENVIRONMENT}]==] FIXTURES_REQUIRED DesktopGuard)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
