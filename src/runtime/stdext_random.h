#pragma once

#include <random>

namespace stdext {

// The calling thread's generator, seeded from the system random device at first use.
std::mt19937& random_gen();

// Uniform over [min(a, b), max(a, b)], both ends included.
int random_range(int a, int b);
// min + (max - min) * u with u in [0, 1).
float random_range(float a, float b);
// True with the given probability; throws std::invalid_argument outside [0, 1].
bool random_bool(double probability = 0.5);
// Normal draw (mean 0.5, sd 0.25) limited to [0, 1], scaled onto [min(a, b), max(a, b)].
int normal_random(int a, int b);

} // namespace stdext
