#pragma once

// The shell's failures. An error says what failed as a kind, with the system's error number where
// one applies, the detail the kind leaves open and the failure underneath; text() forms the words
// the page reads, in one place.

#include <memory>
#include <string>
#include <system_error>

namespace shell {

enum class ErrorKind {
    system,                     // a system call failed; see os_error
    other,                      // the detail as given
    invalid_args,               // the call's arguments; the detail is the argument reader's words
    forbidden_path,             // outside the file-system scope; the detail is the path as the page gave it
    no_open_file,               // no file open under the number in the detail
    no_data_folder,             // the app data folder is unknown
    store_path_outside,         // the store name in the detail leads out of the data folder
    store_not_open,             // no store open under the number in the detail
    store_not_json,             // the store file in the detail is no JSON
    store_not_object,           // the store file in the detail holds no JSON object
    program_not_allowed,        // the program in the detail is not in the runner scope
    page_spawn_unavailable,     // the page may not start programs of its own
    no_parent_folder,           // the program's own path names no folder
    pipe_read,                  // reading a program's output failed; os_error, the system's words in the detail
    request_cancelled,          // the page or the shell ended the request
    url_not_in_scope,           // the address in the detail is outside the scope
    no_such_request,            // no request under the number in the detail
    request_already_sent,       // the request under the number in the detail was sent before
    no_such_body,               // no response body under the number in the detail
    body_being_read,            // a read of the response body is still waiting
    body_unreadable,            // the request body could not be read; the cause tells why
    body_size_mismatch,         // the request body is not of the size in the detail (bytes)
    stalled,                    // no progress for the time in the detail ("60 s")
    client_setup,               // the HTTP client could not be set up
    transfer_failed,            // the HTTP client's own words in the detail
    no_secret_service,          // the session has no Secret Service, running or startable
    credential_store,           // the Secret Service's own words in the detail
    url_not_openable,           // the address in the detail is outside the opener's scope
    path_not_found,             // the path in the detail, as the page gave it, does not exist
    launch_failed,              // the desktop could not open it; its words in the detail
    notification_unsupported,   // the notification command in the detail is not offered here
    no_notification_bus,        // no session bus to reach the notification service on
    notification_unreachable,   // the notification service did not take us on
    notification_not_shown,     // the service's words in the detail
    shortcut_empty,             // the shortcut text is blank
    invalid_shortcut,           // the shortcut text in the detail cannot be read; the cause tells why
    shortcut_empty_part,        // a part between two "+" is empty
    shortcut_ends_in_modifier,  // the last part, in the detail, is a modifier
    shortcut_not_a_modifier,    // a part before the last, in the detail, is no modifier
    shortcut_unknown_key,       // no key has the name in the detail
    shortcut_needs_modifier,    // the key in the detail would be taken from every program alone
    shortcut_not_registered,    // the shortcut text in the detail was not grabbed; the cause tells why
    no_x_connection,            // no X server to grab the shortcuts on
    no_key_for_shortcut,        // the keyboard has no key for the shortcut's key
    shortcut_taken,             // another program holds the shortcut
    grab_refused,               // the X server refused the grab for another reason
    no_tray,                    // this shell builds no tray icons
    tray_picture_empty,         // the tray icon has no picture to show
};

struct Error {
    ErrorKind kind = ErrorKind::other;
    int os_error = 0;  // errno, 0 when the failure had none
    std::string detail;
    std::shared_ptr<const Error> cause;  // the failure underneath, told after the kind's words

    // What the page reads; a system failure as the system's message for the number, then
    // " (os error N)".
    std::string text() const;
};

inline Error make_error(ErrorKind kind, std::string detail = {}) { return Error{kind, 0, std::move(detail), nullptr}; }
inline Error system_error(int error_number) { return Error{ErrorKind::system, error_number, {}, nullptr}; }
inline Error system_error(const std::error_code& error) { return system_error(error.value()); }
// `kind` about `detail`, caused by `cause`.
inline Error error_around(ErrorKind kind, std::string detail, Error cause) {
    return Error{kind, 0, std::move(detail), std::make_shared<const Error>(std::move(cause))};
}
// `kind` caused by `cause`.
inline Error error_around(ErrorKind kind, Error cause) {
    return Error{kind, 0, {}, std::make_shared<const Error>(std::move(cause))};
}

// Inline, so that code which sees only the shell's headers forms the same words.
inline std::string Error::text() const {
    std::string inner = cause ? cause->text() : detail;
    switch (kind) {
        case ErrorKind::system:
            return std::system_category().message(os_error) + " (os error " + std::to_string(os_error) + ")";
        case ErrorKind::other:
        case ErrorKind::invalid_args:
        case ErrorKind::pipe_read:
        case ErrorKind::transfer_failed: return inner;
        case ErrorKind::forbidden_path: return "forbidden path: " + inner;
        case ErrorKind::no_open_file: return "no open file with the number " + inner;
        case ErrorKind::no_data_folder: return "the app data folder is unknown";
        case ErrorKind::store_path_outside: return "store path must lie inside the app data folder: " + inner;
        case ErrorKind::store_not_open: return "store " + inner + " is not open";
        case ErrorKind::store_not_json: return "store file " + inner + " is not valid JSON";
        case ErrorKind::store_not_object: return "store file " + inner + " does not hold a JSON object";
        case ErrorKind::program_not_allowed: return "program not allowed on the configured shell scope: " + inner;
        case ErrorKind::page_spawn_unavailable: return "Programme aus der Seite heraus zu starten ist nicht verfügbar.";
        case ErrorKind::no_parent_folder: return "current executable path has no parent";
        case ErrorKind::request_cancelled: return "Request cancelled";
        case ErrorKind::url_not_in_scope: return "url not allowed on the configured scope: " + inner;
        case ErrorKind::no_such_request: return "request " + inner + " does not exist";
        case ErrorKind::request_already_sent: return "request " + inner + " was already sent";
        case ErrorKind::no_such_body: return "response body " + inner + " does not exist";
        case ErrorKind::body_being_read: return "the body is already being read";
        case ErrorKind::body_unreadable: return "the request body could not be read: " + inner;
        case ErrorKind::body_size_mismatch:
            return "the request body does not have its announced size of " + inner + " bytes";
        case ErrorKind::stalled: return "the transfer made no progress for " + inner;
        case ErrorKind::client_setup: return "the HTTP client could not be set up";
        case ErrorKind::no_secret_service: return "credential store: no Secret Service on this session";
        case ErrorKind::credential_store: return "credential store: " + inner;
        case ErrorKind::url_not_openable: return "Not allowed to open url " + inner;
        case ErrorKind::path_not_found: return "the path does not exist: " + inner;
        case ErrorKind::launch_failed: return "cannot open: " + inner;
        case ErrorKind::notification_unsupported:
            return "the notification command `" + inner + "` is not supported here";
        case ErrorKind::no_notification_bus: return "there is no session bus for notifications";
        case ErrorKind::notification_unreachable: return "the notification service cannot be reached";
        case ErrorKind::notification_not_shown: return "the notification was not shown: " + inner;
        case ErrorKind::shortcut_empty: return "the shortcut is empty";
        case ErrorKind::invalid_shortcut:
            return "invalid shortcut \"" + detail + "\": " + (cause ? cause->text() : std::string());
        case ErrorKind::shortcut_empty_part: return "a part between the \"+\" signs is empty";
        case ErrorKind::shortcut_ends_in_modifier: return "it ends with the modifier \"" + inner + "\", not a key";
        case ErrorKind::shortcut_not_a_modifier:
            return "\"" + inner + "\" is not a modifier; only the last part is the key";
        case ErrorKind::shortcut_unknown_key: return "unknown key \"" + inner + "\"";
        case ErrorKind::shortcut_needs_modifier:
            return "\"" + inner +
                   "\" needs Ctrl, Alt or Super, or it would be taken from every program; only function keys, Print, "
                   "Pause, Scroll Lock and media keys work alone";
        case ErrorKind::shortcut_not_registered:
            return "cannot register the shortcut \"" + detail + "\": " + (cause ? cause->text() : std::string());
        case ErrorKind::no_x_connection: return "cannot connect to the X server for global shortcuts";
        case ErrorKind::no_key_for_shortcut: return "the keyboard has no key for this shortcut";
        case ErrorKind::shortcut_taken: return "the shortcut is already taken by another program";
        case ErrorKind::grab_refused: return "the X server refused to grab the shortcut";
        case ErrorKind::no_tray: return "tray icons are not available here";
        case ErrorKind::tray_picture_empty: return "the tray icon's picture is empty";
    }
    return inner;
}

}  // namespace shell
