/*
 * Maps numeric ids from a counter to shared resources under one mutex. find hands back a shared
 * pointer or null, and close removes an id unconditionally through close_if.
 */
#include "shell/resources.h"

#include <utility>

namespace shell {

ResourceTable::Id ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    const Id id = next_++;
    items_.emplace(id, std::move(resource));
    return id;
}

std::shared_ptr<Resource> ResourceTable::find(Id id) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

bool ResourceTable::close(Id id) {
    return close_if(id, [](const Resource&) { return true; });
}

}  // namespace shell
