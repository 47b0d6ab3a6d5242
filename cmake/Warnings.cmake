# Our own targets link reelkeeper_warnings; third-party headers come in as SYSTEM. The flow-based
# -Wnull-dereference is left out: it fires inside inlined Asio code, which is not ours.
add_library(reelkeeper_warnings INTERFACE)
target_compile_options(reelkeeper_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(REELKEEPER_WERROR)
  target_compile_options(reelkeeper_warnings INTERFACE -Werror)
endif()
