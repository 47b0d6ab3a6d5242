#pragma once

#include <expected>
#include <optional>
#include <string>

namespace shell::plugins {

// The failure of any call on a session whose bus has no Secret Service, running or startable; the
// page tells the user so in its own words.
inline constexpr const char* no_secret_service = "credential store: no Secret Service on this session";

// The Secret Service items of one application, one per key. Each call blocks until the service
// has answered. A failure is the service's own message, or `no_secret_service`.
std::expected<std::optional<std::string>, std::string> lookup_secret(const std::string& application,
                                                                     const std::string& key);
std::expected<void, std::string> store_secret(const std::string& application, const std::string& key,
                                              const std::string& secret);
std::expected<void, std::string> clear_secret(const std::string& application, const std::string& key);

}  // namespace shell::plugins
