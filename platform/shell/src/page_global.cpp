/*
 * Builds the callback script. The guard makes the script a no-op on a page without the global, and
 * invalid UTF-8 in the argument is replaced instead of throwing.
 */
#include "detail/page_global.h"

namespace shell::detail {

std::string run_callback_script(std::uint64_t callback_id, const Json& argument) {
    const std::string global = std::string("window.") + page_global;
    return global + "&&" + global + ".runCallback(" + std::to_string(callback_id) + "," +
           argument.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
}

}  // namespace shell::detail
