/*
 * Holds request bodies by name in one process-wide store guarded by a mutex. A body is handed out
 * once: take removes it, and gives null when the name is absent or already taken.
 */
#include "shell/request_bodies.h"

#include <utility>

namespace shell {

void RequestBodies::put(std::string name, std::unique_ptr<BodySource> body) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // Entries older than one minute are pruned only when a put happens; take never checks age.
    std::erase_if(held_, [&](const auto& entry) { return now - entry.second.since > std::chrono::minutes(1); });
    // A second put under the same name replaces the first body.
    held_.insert_or_assign(std::move(name), Held{std::move(body), now});
}

std::unique_ptr<BodySource> RequestBodies::take(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(name);
    if (it == held_.end()) return nullptr;
    auto body = std::move(it->second.body);
    held_.erase(it);
    return body;
}

RequestBodies& request_bodies() {
    static RequestBodies bodies;
    return bodies;
}

}  // namespace shell
