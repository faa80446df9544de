# SPDX-License-Identifier: GPL-2.0
# Compiles every core and stand-in driver source with clang's freestanding
# front end: cmake -DCLANGXX=clang++ -DROOT=<repo> -DSOURCES='a.cpp|b.cpp'
# -P this-file (the sources relative to ROOT, as sources.mk lists them)
string(REPLACE "|" ";" sources "${SOURCES}")
list(TRANSFORM sources PREPEND ${ROOT}/)
if(NOT sources)
  message(FATAL_ERROR "no freestanding sources found below ${ROOT}")
endif()
set(failed "")
foreach(source IN LISTS sources)
  execute_process(
    COMMAND ${CLANGXX} -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -nostdinc -nostdinc++
            -Wall -Wextra -Werror -fsyntax-only -I${ROOT} ${source}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(APPEND failed ${source})
  endif()
endforeach()
list(LENGTH sources checked)
if(failed)
  message(FATAL_ERROR "clang rejects: ${failed}")
endif()
message(STATUS "clang accepts all ${checked} freestanding sources")
