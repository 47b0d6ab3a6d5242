# A step that depends on a source listing runs again when a source is renamed or removed, and
# not when nothing changed:
#   cmake -DHELPER=<source_listing.cmake> -DWORK=<scratch dir> -P source_listing_test.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/src)
file(WRITE ${WORK}/src/a.txt "a")
file(WRITE ${WORK}/src/b.txt "b")
file(WRITE ${WORK}/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(listing NONE)
include(${HELPER})
file(GLOB_RECURSE sources CONFIGURE_DEPENDS \${CMAKE_CURRENT_SOURCE_DIR}/src/*)
reelkeeper_source_listing(\${CMAKE_CURRENT_BINARY_DIR}/listing.txt \${sources})
add_custom_command(OUTPUT \${CMAKE_CURRENT_BINARY_DIR}/stamp
  COMMAND \${CMAKE_COMMAND} -E echo STEP-RAN
  COMMAND \${CMAKE_COMMAND} -E touch \${CMAKE_CURRENT_BINARY_DIR}/stamp
  DEPENDS \${sources} \${CMAKE_CURRENT_BINARY_DIR}/listing.txt
  VERBATIM)
add_custom_target(step ALL DEPENDS \${CMAKE_CURRENT_BINARY_DIR}/stamp)
")

execute_process(COMMAND ${CMAKE_COMMAND} -G Ninja -S ${WORK} -B ${WORK}/build
                OUTPUT_QUIET RESULT_VARIABLE configured)
if(configured)
  message(FATAL_ERROR "the scratch project does not configure")
endif()

function(build_and_expect label expected)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build OUTPUT_VARIABLE out RESULT_VARIABLE built)
  if(built)
    message(FATAL_ERROR "${label}: the build failed:\n${out}")
  endif()
  string(FIND "${out}" "STEP-RAN" found)
  if(expected AND found EQUAL -1)
    message(FATAL_ERROR "${label}: the step did not run again")
  elseif(NOT expected AND NOT found EQUAL -1)
    message(FATAL_ERROR "${label}: the step ran although nothing changed")
  endif()
endfunction()

build_and_expect("first build" TRUE)
build_and_expect("unchanged" FALSE)
# A rename keeps the file's time, so only the listing can tell.
file(RENAME ${WORK}/src/b.txt ${WORK}/src/c.txt)
build_and_expect("renamed source" TRUE)
build_and_expect("unchanged after the rename" FALSE)
file(REMOVE ${WORK}/src/a.txt)
build_and_expect("removed source" TRUE)
build_and_expect("unchanged after the removal" FALSE)
