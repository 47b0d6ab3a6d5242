/*
 * Rejects every command it handles with a message naming the command and always reports it
 * handled; command_unavailable builds that message for other modules as well.
 */
#include "detail/unavailable_module.h"

namespace shell::detail {

std::string command_unavailable(std::string_view command_text) {
    return "Command " + std::string(command_text) + " is not available in this program";
}

bool UnavailableModule::handle(std::string_view, Invoke& call) {
    call.reply.reject(command_unavailable(call.command));
    return true;
}

}  // namespace shell::detail
