#pragma once

#include <string>

#include "shell/invoke.h"

namespace shell::detail {

// A call's JSON argument object; an empty one when the page sent bytes or no object.
const Json::object_t& arguments_of(const Invoke& call);

// Members are looked up in the object's map itself: plain and without the library's iterators.
const Json* member(const Json::object_t& object, const std::string& key);

}  // namespace shell::detail
