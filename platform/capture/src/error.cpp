/*
 * Builds and prints the kit's errors. An Error carries a kind, an OS error number, a detail text
 * and an optional cause; error_around wraps one error as the cause of another, and text renders
 * the chain from the outside in, each wrapping kind putting its prefix before the text of its
 * cause.
 */
#include "capture/error.h"

#include <cerrno>
#include <system_error>

namespace capture {

Error io_error(int error_number) {
    // EEXIST gets its own kind, name_taken, so callers can tell a taken name from other I/O
    // failures; text prints both the same way.
    return Error{error_number == EEXIST ? ErrorKind::name_taken : ErrorKind::io, error_number, {}, nullptr};
}

// The wrapper keeps no OS number or detail of its own; text and root reach through to the cause.
Error error_around(ErrorKind kind, Error cause) {
    return Error{kind, 0, {}, std::make_shared<const Error>(std::move(cause))};
}

bool operator==(const Error& a, const Error& b) {
    if (a.kind != b.kind || a.os_error != b.os_error || a.detail != b.detail) return false;
    // When either side has no cause, both must lack one; otherwise the causes are compared in
    // turn, down the whole chain.
    if (!a.cause || !b.cause) return a.cause == b.cause;
    return *a.cause == *b.cause;
}

const Error& Error::root() const { return cause ? cause->root() : *this; }

std::string Error::text() const {
    // The inner text is the cause's full text when there is a cause, else this error's detail;
    // kinds with a fixed message ignore it.
    std::string inner = cause ? cause->text() : detail;
    switch (kind) {
        case ErrorKind::other: return inner;
        case ErrorKind::message_queue: return "Failed to create dispatcher queue controller";
        case ErrorKind::capture_device: return "DirectX error: " + inner;
        case ErrorKind::handler_creation: return "New handler error: " + inner;
        case ErrorKind::monitor_gone: return "Failed to convert item to `GraphicsCaptureItem`";
        case ErrorKind::capture_unsupported:
            return "Graphics capture error: The Graphics Capture API is not supported on this platform.";
        case ErrorKind::border_unsupported:
            return "Graphics capture error: Toggling the capture border is not supported by the Graphics Capture API "
                   "on this platform.";
        case ErrorKind::capture_failed: return "Graphics capture error: " + inner;
        case ErrorKind::frame_handler: return "Frame handler error: " + inner;
        case ErrorKind::message_loop: return "Failed to run the capture thread message loop";
        case ErrorKind::monitor_not_found: return "Failed to find the specified monitor.";
        case ErrorKind::monitor_enumeration: return "A Windows API call failed: " + inner;
        case ErrorKind::monitor_info: return "Failed to get monitor information.";
        case ErrorKind::monitor_name: return "Failed to get the monitor's name.";
        case ErrorKind::monitor_settings: return "Failed to get the monitor's display settings.";
        case ErrorKind::io:
        case ErrorKind::name_taken:
            // Built from os_error alone: the system's message for that number, then the number
            // itself in parentheses.
            return "I/O error: " + std::system_category().message(os_error) + " (os error " + std::to_string(os_error) +
                   ")";
        case ErrorKind::platform_call: return "Windows API error: " + inner;
        case ErrorKind::send_frame: return "Failed to send frame: " + inner;
    }
    // Reached only for a kind value outside the listed enumerators.
    return inner;
}

}  // namespace capture
