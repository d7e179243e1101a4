# Helpers shared by every folder of the suite.

# Warnings for our own targets.
function(orv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # Warnings are errors for the compiler CI builds with (g++); other compilers (clang for the
  # fuzz and sanitizer builds) warn differently and only report.
  if(ORV_WERROR AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Every warning, -Wrestrict included: g++ 12 at -O3 reports overlapping copies inside
    # libstdc++'s std::string where a literal is put before a string ("x" + s, s = "x"), which
    # append() or insert() of a character avoids.
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(ORV_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${ORV_SANITIZE} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${ORV_SANITIZE})
  endif()
endfunction()

# -Wl,--no-undefined for a shared library, except in sanitizer and fuzz builds: clang links the
# sanitizer runtimes into programs only, so a library's references to them stay open until then.
function(orv_no_undefined target)
  if(NOT ORV_SANITIZE AND NOT ORV_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
function(orv_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt
       AND NOT child STREQUAL "tests")
      add_subdirectory(${child})
    endif()
  endforeach()
  if(ORV_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    add_subdirectory(tests)
  endif()
endfunction()

# orv_add_gtest(<name> [QT] SOURCES ... [LIBS ...] [LABELS unit|gui|tools|fuse|slow ...] [TIMEOUT s]
#               [SLOW_CASES <gtest pattern>])
# A GoogleTest executable whose cases become ctest tests (discovered when ctest runs, so the build
# never runs test binaries). Each test process gets private registry, drive and XDG folders
# from the shared test main. QT: the main creates a QApplication on the offscreen platform.
# SLOW_CASES: cases (a gtest pattern, '*' for any text, ':' between patterns) that are long for
# a reason of their own: they get the label slow and a bound of 900 s (SLOW_TIMEOUT: another), and
# the all-in-one run leaves them out (they run alone, once).
# The test programs' own sources are compiled with light optimisation: half of a build's time went
# into optimising assertions at -O3, while the code under test keeps the build type's flags (-O1
# still runs the flow analysis that the warnings about uninitialised values need).
function(orv_test_optimization target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O1>)
  endif()
endfunction()

# SERIAL: the program's entries never run at the same time as each other (its cases find a
# drive's mount by the drive's letter, machine-wide, so a case and its all-in-one twin would meet).
function(orv_add_gtest name)
  cmake_parse_arguments(A "QT;SERIAL" "TIMEOUT;SLOW_CASES;SLOW_TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_SLOW_TIMEOUT)
    set(A_SLOW_TIMEOUT 900)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  orv_test_optimization(${name})
  if(A_QT)
    target_link_libraries(${name} PRIVATE orv_testmain_qt ${A_LIBS})
  else()
    target_link_libraries(${name} PRIVATE orv_testmain ${A_LIBS})
  endif()
  orv_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}.")
  # gtest_discover_tests flattens list-valued properties (several labels), so labels and the
  # time bound are set by a script of our own that ctest runs after the discovered tests.
  set(props_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  set(slow_regex "")
  set(all_filter "")
  if(A_SLOW_CASES)
    # The gtest pattern as a regular expression of the discovered names ("<name>.Suite/Test/...").
    string(REPLACE "." "\\." slow_regex "${A_SLOW_CASES}")
    string(REPLACE "*" ".*" slow_regex "${slow_regex}")
    string(REPLACE ":" "|" slow_regex "${slow_regex}")
    set(slow_regex "^${name}\\.(${slow_regex})$")
    set(all_filter "--gtest_filter=-${A_SLOW_CASES}")
    # Written into the script inside quotes: its backslashes doubled.
    string(REPLACE "\\" "\\\\" slow_regex "${slow_regex}")
  endif()
  file(WRITE ${props_script}
    "foreach(t IN LISTS ${name}_TESTS)\n"
    "  if(NOT \"${slow_regex}\" STREQUAL \"\" AND \"\${t}\" MATCHES \"${slow_regex}\")\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${A_LABELS};slow\" TIMEOUT ${A_SLOW_TIMEOUT} COST 60)\n"
    "  else()\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${A_LABELS}\" TIMEOUT ${A_TIMEOUT})\n"
    "  endif()\n"
    "endforeach()\n")
  if(A_SERIAL)
    file(APPEND ${props_script}
      "foreach(t IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_LOCK ${name})\n"
      "endforeach()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_script})
  # Running each case in a process of its own hides cases that depend on each other's state: one
  # more entry runs all of the program's cases in one process, shuffled and twice over. Its bound
  # covers both passes on a loaded machine: the serial programs (the file system's, tens of cases
  # of a started daemon each) took 700 to 1,600 s a pass beside `stress-ng --cpu 8` and the rest
  # of the suite.
  if(A_SERIAL)
    math(EXPR all_timeout "${A_TIMEOUT} * 10")
  else()
    math(EXPR all_timeout "${A_TIMEOUT} * 4")
  endif()
  add_test(NAME ${name}.AllCasesInOneProcess
           COMMAND ${name} --gtest_shuffle --gtest_repeat=2 --gtest_brief=1 ${all_filter})
  # A fresh build has no record of how long each test took: the long entries (a whole program's
  # cases, slow cases, programs under their own bus) are started first, so that few cores are not
  # left waiting for one of them at the end.
  set_tests_properties(${name}.AllCasesInOneProcess PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${all_timeout} COST 30)
  if(A_SERIAL)
    # The program's entries run one after the other: the longest of them, the all-in-one run,
    # starts before anything else (a cost above any other entry's, recorded or set), so that its
    # one-case twins run beside the rest of the suite rather than alone at its end.
    set_tests_properties(${name}.AllCasesInOneProcess PROPERTIES RESOURCE_LOCK ${name} COST 10000)
  endif()
endfunction()

# orv_add_dbus_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s])
# A test executable run as one ctest test under its own dbus-run-session. Outside CI a missing
# dbus-run-session skips (77); under CI=true it fails.
function(orv_add_dbus_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  orv_test_optimization(${name})
  target_link_libraries(${name} PRIVATE orv_testmain_qt ${A_LIBS})
  orv_warnings(${name})
  # One process for all cases already; shuffled and repeated so that no case leans on another.
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/support/dbus-test.sh $<TARGET_FILE:${name}>
           --gtest_shuffle --gtest_repeat=2)
  set_tests_properties(${name} PROPERTIES LABELS dbus TIMEOUT ${A_TIMEOUT} SKIP_RETURN_CODE 77 COST 60)
endfunction()

# Includes every *.cmake fragment of the current folder, in name order. Folders that several
# people build at once (base/, device/, engine/) keep one fragment per group of units, each
# defining its own static library and linking it into the folder's INTERFACE target, so that
# one unfinished group never breaks another's build.
macro(orv_include_fragments)
  file(GLOB _orv_fragments ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _orv_fragments)
  foreach(_orv_fragment ${_orv_fragments})
    include(${_orv_fragment})
  endforeach()
endmacro()
