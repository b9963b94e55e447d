# Shows that the layer rule fails on an include that runs up a layer: the
# units of one target are given the whole source tree as an include root (as
# the gateway's units had before they were layered), and the check of
# check_layers.cmake must then fail on that layer with a header of a layer
# above it (or of a folder kept out).
#   -DCOMMANDS, -DSOURCE, -DPROBES, -DLAYERS, -DFOREIGN: as check_layers.cmake
#   -DWIDENED=<target whose compile commands get the whole tree>
#   -DEXPECTED=<regular expression that the check's failure must match>
file(READ ${COMMANDS} commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(widened_count 0)
foreach(i RANGE ${last})
  string(JSON command GET "${commands}" ${i} command)
  if(NOT command MATCHES " -o [^ ]*CMakeFiles/${WIDENED}\\.dir/")
    continue()
  endif()
  # The compiler, then the whole tree ahead of every other include root.
  string(FIND "${command}" " " space)
  string(SUBSTRING "${command}" 0 ${space} compiler)
  string(SUBSTRING "${command}" ${space} -1 rest)
  set(command "${compiler} -I${SOURCE}${rest}")
  string(REPLACE "\\" "\\\\" command "${command}")
  string(REPLACE "\"" "\\\"" command "${command}")
  string(JSON commands SET "${commands}" ${i} command "\"${command}\"")
  math(EXPR widened_count "${widened_count} + 1")
endforeach()
if(widened_count EQUAL 0)
  message(FATAL_ERROR "no compile command of ${WIDENED} in ${COMMANDS}")
endif()
file(MAKE_DIRECTORY ${PROBES})
file(WRITE ${PROBES}/compile_commands.json "${commands}")

execute_process(
  COMMAND ${CMAKE_COMMAND} -DCOMMANDS=${PROBES}/compile_commands.json -DSOURCE=${SOURCE}
          -DPROBES=${PROBES}/probes -DLAYERS=${LAYERS} -DFOREIGN=${FOREIGN}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the layer rule holds although ${WIDENED} sees the whole tree:\n${out}${err}")
endif()
# The message as one line: CMake wraps it where it likes.
string(REGEX REPLACE "[ \n]+" " " err "${err}")
if(NOT err MATCHES "layer rule broken" OR NOT err MATCHES "${EXPECTED}")
  message(FATAL_ERROR "the layer rule fails otherwise than on ${EXPECTED}:\n${out}${err}")
endif()
message(STATUS "the layer rule fails where ${WIDENED} sees the whole tree")
