#pragma once

#include <cstdlib>
#include <filesystem>

namespace shell {

// Whether the user's session bus can be found without starting one: with no address GLib would
// launch a bus daemon through the X server, which outlives the program.
inline bool session_bus_known() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    return runtime_dir != nullptr && std::filesystem::exists(std::filesystem::path(runtime_dir) / "bus", error);
}

}  // namespace shell
