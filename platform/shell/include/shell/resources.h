#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace shell {

// Something the page holds by number (an open store file, an HTTP request or its body) until it
// lets go of it with "plugin:resources|close" or the owning plugin's own command.
class Resource {
public:
    virtual ~Resource() = default;
    // Called once when the page closes the resource; it may still be in use by running work.
    virtual void close() {}
};

// The numbered resources of the application. Numbers are never reused. Any thread.
class ResourceTable {
public:
    using Id = std::uint32_t;

    Id add(std::shared_ptr<Resource> resource);

    // Nothing when there is no resource with this number or it is of another kind.
    template <class T>
    std::shared_ptr<T> get(Id id) const {
        return std::dynamic_pointer_cast<T>(find(id));
    }

    // Removes and closes it; false when there is none.
    bool close(Id id);

    // Removes and closes it when it is of this kind; false otherwise.
    template <class T>
    bool close_as(Id id) {
        return close_if(id, [](const Resource& r) { return dynamic_cast<const T*>(&r) != nullptr; });
    }

private:
    std::shared_ptr<Resource> find(Id id) const;
    template <class Pred>
    bool close_if(Id id, Pred pred) {
        std::shared_ptr<Resource> taken;
        {
            std::lock_guard lock(mutex_);
            auto it = items_.find(id);
            if (it == items_.end() || !pred(*it->second)) return false;
            taken = std::move(it->second);
            items_.erase(it);
        }
        taken->close();
        return true;
    }

    mutable std::mutex mutex_;
    Id next_ = 1;
    std::map<Id, std::shared_ptr<Resource>> items_;
};

}  // namespace shell
