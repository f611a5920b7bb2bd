#pragma once

#include <string>
#include <typeinfo>

namespace stdext {

// Demangles an ABI type name into a per-thread buffer (at most 1023 characters); empty on failure.
// The result stays valid until the next call on the same thread.
const char* demangle_name(const char* name);

template<typename T>
std::string demangle_type()
{
    return demangle_name(typeid(T).name());
}

} // namespace stdext
