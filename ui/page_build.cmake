# Installs the page's npm packages when the lock file changed, then builds the page:
#   cmake -DNPM=<npm> -DNPX=<npx> -DOUT_DIR=<dist> -DSERVICE_URL=<address> -P page_build.cmake
# node_modules lives in the source tree and is shared by every build tree, so both steps run
# under one lock: a second build tree neither wipes the packages while another builds nor
# installs them again once they match the lock file.
cmake_minimum_required(VERSION 3.25)
set(ui_dir ${CMAKE_CURRENT_LIST_DIR})

file(LOCK ${ui_dir}/.page-build.lock GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(lock_result)
  message(FATAL_ERROR "cannot lock the page build: ${lock_result}")
endif()

file(SHA256 ${ui_dir}/package-lock.json wanted_lock)
set(marker ${ui_dir}/node_modules/.installed-lock-sha256)
set(installed_lock "")
if(EXISTS ${marker})
  file(READ ${marker} installed_lock)
endif()
if(NOT installed_lock STREQUAL wanted_lock)
  message(STATUS "Installing the page's npm packages")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${ui_dir} RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "npm ci failed (${result})")
  endif()
  file(WRITE ${marker} ${wanted_lock})
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env REELKEEPER_SERVICE_URL=${SERVICE_URL}
                        ${NPX} --no-install vite build --logLevel warn --outDir ${OUT_DIR} --emptyOutDir
                WORKING_DIRECTORY ${ui_dir} RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "the page build failed (${result})")
endif()
