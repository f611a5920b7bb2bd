/*
 * Turns OpenAL and ALC error codes into text for log lines, falling back to the bare number when
 * the library has no string, and discards a pending error only while a context is current.
 */
#include "sound/openal/alerror.h"

#include <AL/al.h>
#include <AL/alc.h>

namespace openal {

std::string errorText(int code)
{
    const char* text = alGetString(code);
    if (text)
        return text;
    return "OpenAL error " + std::to_string(code);
}

std::string deviceErrorText(void* device)
{
    auto* alcDevice = static_cast<ALCdevice*>(device);
    const ALCenum code = alcGetError(alcDevice);
    const char* text = alcGetString(alcDevice, code);
    if (text)
        return text;
    return "OpenAL device error " + std::to_string(code);
}

void clearError()
{
    if (alcGetCurrentContext())
        alGetError();
}

} // namespace openal
