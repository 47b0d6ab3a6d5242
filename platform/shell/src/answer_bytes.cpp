/*
 * Holds answered bytes under random names until a single take removes them. Expiry is lazy: each
 * put, under the lock, drops entries older than a minute before adding its own.
 */
#include "detail/answer_bytes.h"

#include <utility>

#include "detail/random_secret.h"

namespace shell::detail {

std::string AnswerBytes::put(Bytes bytes) {
    const auto now = std::chrono::steady_clock::now();
    std::string name = random_secret(24);
    std::lock_guard lock(mutex_);
    std::erase_if(held_, [&](const auto& entry) { return now - entry.second.since > std::chrono::minutes(1); });
    held_.emplace(name, Held{std::move(bytes), now});
    return name;
}

std::optional<Bytes> AnswerBytes::take(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(name);
    if (it == held_.end()) return std::nullopt;
    Bytes bytes = std::move(it->second.bytes);
    // Erased on take, so a second fetch under the same name finds nothing.
    held_.erase(it);
    return bytes;
}

AnswerBytes& answer_bytes() {
    static AnswerBytes store;
    return store;
}

}  // namespace shell::detail
