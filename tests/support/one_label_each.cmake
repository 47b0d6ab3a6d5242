# cmake -DCTEST=<ctest> -DBUILD_DIR=<build tree> -P one_label_each.cmake
cmake_minimum_required(VERSION 3.25)
# Every test carries exactly one of the group labels, so `ctest -L` with the groups splits the
# whole suite without a gap or an overlap.
set(groups unit xvfb e2e page)

# The names of the tests `ctest -N <selection>` lists.
function(listed_tests out)
  execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ctest could not list the tests: ${errors}")
  endif()
  string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" lines "${listing}")
  list(TRANSFORM lines REPLACE "Test +#[0-9]+: " "")
  set(${out} ${lines} PARENT_SCOPE)
endfunction()

set(faults)
list(JOIN groups "|" any_group)
listed_tests(ungrouped -LE "^(${any_group})$")
foreach(name ${ungrouped})
  list(APPEND faults "${name}: in no group")
endforeach()

set(seen)
foreach(group ${groups})
  listed_tests(members -L "^${group}$")
  foreach(name ${members})
    if(name IN_LIST seen)
      list(APPEND faults "${name}: in more than one group (one is ${group})")
    endif()
  endforeach()
  list(APPEND seen ${members})
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
