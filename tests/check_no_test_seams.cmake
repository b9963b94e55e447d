# Fails when the shared library carries a test seam: the seams are compiled
# into the tests' programs only (TOLMA_TEST_SEAMS), so none of their names may
# appear in the library's symbol table. The table must list the library's own
# functions, or the check would pass on a stripped file without looking.
execute_process(COMMAND nm -C ${LIB} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
if(NOT nm_out MATCHES "tolma::RunAtOneCommit")
  message(FATAL_ERROR "${LIB} has no symbol table to look in")
endif()
set(found "")
foreach(name ${SEAMS})
  if(nm_out MATCHES "[ :]${name}[(:]")
    list(APPEND found ${name})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "the released library carries test seams: ${found}")
endif()
