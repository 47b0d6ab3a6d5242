# cmake -DBUILD_DIR=<build tree> -DPROBES=<target>=<header>;... -P expect_refused.cmake
# Builds each probe target and passes only when every one fails because its header is not found.
set(faults)
foreach(probe ${PROBES})
  string(REPLACE "=" ";" parts ${probe})
  list(GET parts 0 target)
  list(GET parts 1 header)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0)
    list(APPEND faults "${header} is reachable from product code (${target} compiled)")
  elseif(NOT output MATCHES "${header}: No such file or directory")
    list(APPEND faults "${target} failed for another reason than a missing ${header}:\n${output}")
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
