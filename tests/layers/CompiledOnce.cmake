# Fails when a source file of the tree is compiled by more than one target (the build's compile
# database lists each compile): what several programs share belongs in a library. A second compile
# marked ORV_CHECKED_COPY (a test program that checks a source under AddressSanitizer in the
# normal build) is the same code checked another way, and is counted apart.
#   cmake -DCOMPILE_DB=<build>/compile_commands.json -P CompiledOnce.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${COMPILE_DB}" db)
string(JSON count LENGTH "${db}")
math(EXPR last "${count} - 1")
set(seen "")
set(twice "")
foreach(i RANGE ${last})
  string(JSON file GET "${db}" ${i} file)
  string(JSON command GET "${db}" ${i} command)
  if(command MATCHES "-DORV_CHECKED_COPY")
    string(APPEND file " (checked copy)")
  endif()
  if(file IN_LIST seen)
    list(APPEND twice "${file}")
  else()
    list(APPEND seen "${file}")
  endif()
endforeach()
if(twice)
  list(REMOVE_DUPLICATES twice)
  list(JOIN twice "\n  " text)
  message(FATAL_ERROR "Compiled more than once (make it a library the programs share):\n  ${text}")
endif()
message(STATUS "${count} compiles, each source once")
