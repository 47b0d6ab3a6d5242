/*
 * Gives handlers read access to a call's JSON object arguments.
 */
#include "detail/call_arguments.h"

#include <variant>

namespace shell::detail {

const Json::object_t& arguments_of(const Invoke& call) {
    // A byte payload or a non-object payload yields this shared empty object, so lookups simply
    // find nothing.
    static const Json::object_t empty;
    const Json* json = std::get_if<Json>(&call.payload);
    return json != nullptr && json->is_object() ? json->get_ref<const Json::object_t&>() : empty;
}

const Json* member(const Json::object_t& object, const std::string& key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

}  // namespace shell::detail
