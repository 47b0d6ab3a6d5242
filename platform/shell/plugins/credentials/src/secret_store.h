#pragma once

#include <expected>
#include <optional>
#include <string>

namespace shell::plugins {

// The Secret Service items of one application, one per key. Each call blocks until the service
// has answered. A failure is the service's own message.
std::expected<std::optional<std::string>, std::string> lookup_secret(const std::string& application,
                                                                     const std::string& key);
std::expected<void, std::string> store_secret(const std::string& application, const std::string& key,
                                              const std::string& secret);
std::expected<void, std::string> clear_secret(const std::string& application, const std::string& key);

}  // namespace shell::plugins
