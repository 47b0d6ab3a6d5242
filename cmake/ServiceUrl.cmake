# The clip-sharing service's base address: the page's default `apiBaseUrl` and the one address the
# page's HTTP requests may reach (the capability's request scope is this address + "/api/clips/*").
set(REELKEEPER_SERVICE_URL "https://clips.marrowfin.example" CACHE STRING
    "Base address of the clip-sharing service (no trailing slash)")
if(NOT REELKEEPER_SERVICE_URL MATCHES "^https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[^ ]*[^/ ])?$")
  message(FATAL_ERROR "REELKEEPER_SERVICE_URL \"${REELKEEPER_SERVICE_URL}\" is not an http(s) address without a trailing slash")
endif()
