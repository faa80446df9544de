# SPDX-License-Identifier: GPL-2.0
# Fails when an object has a .init_array or .ctors section (a global
# constructor, which the kernel never runs):
# cmake -DREADELF=readelf -DOBJECTS="a.o|b.o" -P this-file
string(REPLACE "|" ";" objects "${OBJECTS}")
if(NOT objects)
  message(FATAL_ERROR "no objects to check")
endif()
set(offenders "")
foreach(object IN LISTS objects)
  execute_process(COMMAND ${READELF} -SW ${object} OUTPUT_VARIABLE sections
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${object}")
  endif()
  if(sections MATCHES "\\.init_array|\\.ctors")
    list(APPEND offenders ${object})
  endif()
endforeach()
if(offenders)
  message(FATAL_ERROR "global constructors in: ${offenders}")
endif()
list(LENGTH objects checked)
message(STATUS "no global constructors in ${checked} objects")
