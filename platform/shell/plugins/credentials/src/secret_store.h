#pragma once

#include <expected>
#include <optional>
#include <string>

#include "shell/error.h"

namespace shell::plugins {

// The Secret Service items of one application, one per key. Each call blocks until the service
// has answered. A failure is a credential_store error with the service's own message, or
// no_secret_service on a session whose bus has no Secret Service, running or startable (the page
// tells the user so in its own words).
std::expected<std::optional<std::string>, Error> lookup_secret(const std::string& application, const std::string& key);
std::expected<void, Error> store_secret(const std::string& application, const std::string& key,
                                        const std::string& secret);
std::expected<void, Error> clear_secret(const std::string& application, const std::string& key);

}  // namespace shell::plugins
