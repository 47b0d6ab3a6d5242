#pragma once

// The kit's failures. An error says what failed as a kind, with the system's error number where
// one applies and the detail the kind leaves open; the words shown to the user are formed from
// these in one place, text().

#include <memory>
#include <string>

namespace capture {

enum class ErrorKind {
    other,                // the detail as given: a handler's or a backend's own words
    message_queue,        // the capture thread could not make its message queue
    capture_device,       // the capture thread's connection to the display (or its buffers)
    handler_creation,     // the handler could not be built; the cause tells why
    monitor_gone,         // the monitor to capture is no longer there
    capture_unsupported,  // the display server lacks what the capture needs
    border_unsupported,   // the capture border cannot be toggled
    capture_failed,       // the capture could not start
    frame_handler,        // the handler failed on a frame or on the closing; the cause tells why
    message_loop,         // the capture thread's loop failed
    monitor_not_found,    // no monitor at that place or number
    monitor_enumeration,  // the monitors could not be listed
    monitor_info,         // a monitor's device name could not be read
    monitor_name,         // a monitor reports no name
    monitor_settings,     // a monitor's mode could not be read
    io,                   // a file operation failed; see os_error
    name_taken,           // a file could not be created because its name is taken (EEXIST)
    platform_call,        // a call into the display server or the encoder library failed
    send_frame,           // the encoder no longer takes frames
};

struct Error {
    ErrorKind kind = ErrorKind::other;
    int os_error = 0;  // errno, 0 when the failure had none
    std::string detail;
    std::shared_ptr<const Error> cause;  // the failure underneath, told after the kind's words

    // What the user reads, e.g. "New handler error: I/O error: File exists (os error 17)".
    std::string text() const;
    // The failure at the bottom of the chain of causes; this one when it has no cause.
    const Error& root() const;

    // The same failure: kind, number, detail and the causes underneath.
    friend bool operator==(const Error& a, const Error& b);
};

inline Error make_error(ErrorKind kind, std::string detail = {}) { return Error{kind, 0, std::move(detail), nullptr}; }
// A failed file operation: name_taken for EEXIST, io otherwise.
Error io_error(int error_number);
// `kind` caused by `cause`.
Error error_around(ErrorKind kind, Error cause);

}  // namespace capture
