#pragma once

#include <string>

namespace openal {

// The text of an OpenAL error code; never null, also without a current context.
std::string errorText(int code);
// The device's pending ALC error as text (clears it).
std::string deviceErrorText(void* device);
// Reads and clears the pending error of the current context, so that the next examined call reports its own.
void clearError();

} // namespace openal
