#pragma once

#include <chrono>

// The time limits of relay links and sessions. Links and sessions take a copy when they are
// made; tests shorten them and may drive the clock the limits are measured with.
struct RelayTimings
{
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;

    Ms linkCheck{ 2500 };         // period of a link's check
    Ms firstPongTimeout{ 12450 }; // a connected link drops when its first pong is later than this
    Ms pongTimeout{ 7450 };       // an active link drops when a pong is later than this
    Ms connectTimeout{ 12451 };   // a connection attempt drops when it takes this long
    Ms sessionCheck{ 500 };       // period of a session's link choice
    Ms silence{ 30000 };          // a session ends when no data came for longer than this
    Ms shutdownGrace{ 100 };      // time the relay thread gets for closing at shutdown
    Clock::time_point (*now)() = &Clock::now;
};
