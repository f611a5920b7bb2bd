/*
 * Copies the ABI demangler's heap-allocated result into a thread-local buffer, so callers have
 * nothing to free.
 */
#include "runtime/stdext_demangle.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>

namespace stdext {

const char* demangle_name(const char* name)
{
    thread_local char buffer[1024];
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        std::strncpy(buffer, demangled, sizeof(buffer) - 1);
        // strncpy adds no terminator to a name of 1023 characters or more.
        buffer[sizeof(buffer) - 1] = '\0';
    } else {
        buffer[0] = '\0';
    }
    std::free(demangled);
    return buffer;
}

} // namespace stdext
