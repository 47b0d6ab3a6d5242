#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "shell/fatal.h"

namespace shell {

// Managed state by type: at most one value per type, built in place (states hold mutexes), alive
// as long as the application. Registration happens before the run; lookups afterwards need no lock.
class StateRegistry {
public:
    // Answers false, and keeps the first value, when the type is already registered.
    template <class T, class... Args>
    bool emplace(Args&&... args) {
        auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)));
        if (inserted) {
            auto value = std::make_shared<T>(std::forward<Args>(args)...);
            it->second = std::shared_ptr<void>(value, value.get());
        }
        return inserted;
    }

    template <class T>
    T& get() const {
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) fatal("state not managed: " + std::string(typeid(T).name()));
        return *static_cast<T*>(it->second.get());
    }

    template <class T>
    T* try_get() const {
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace shell
