#pragma once

#include <cstdint>

// Kind of device the program runs on; None stands for the current one in lookups.
enum class DeviceType : uint8_t
{
    None = 0,
    Desktop = 1,
    Mobile = 2,
    Browser = 3,
    Console = 4
};

// Operating system the program runs on; None stands for the current one in lookups.
enum class OperatingSystem : uint8_t
{
    None = 0,
    Windows = 1,
    Linux = 2,
    MacOS = 3,
    Android = 4,
    IOS = 5
};

struct Device
{
    DeviceType type{ DeviceType::None };
    OperatingSystem os{ OperatingSystem::None };

    bool operator==(const Device&) const = default;
};
