#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace shell {

// Bytes that a call sends beside its JSON arguments, read in pieces on whatever thread needs them.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Fills the front of `into`; 0 at the end.
    virtual std::expected<std::size_t, Error> read(std::span<std::uint8_t> into) = 0;
};

// Request bodies the page posted to its own origin under request_body_path and a name of its
// choice, held until a plugin takes them by that name, so large bodies never cross the bridge as
// text. A body nobody takes within a minute (its call never came) is dropped. Any thread.
class RequestBodies {
public:
    void put(std::string name, std::unique_ptr<BodySource> body);
    std::unique_ptr<BodySource> take(std::string_view name);

private:
    struct Held {
        std::unique_ptr<BodySource> body;
        std::chrono::steady_clock::time_point since;
    };
    std::mutex mutex_;
    std::map<std::string, Held, std::less<>> held_;
};

RequestBodies& request_bodies();

inline constexpr std::string_view request_body_path = "/.request-body/";

}  // namespace shell
