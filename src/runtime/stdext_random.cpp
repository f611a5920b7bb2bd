/*
 * Random numbers drawn from one Mersenne Twister per thread, so calls need no lock. random_gen
 * seeds it on the thread's first use; the other functions take their draws from it and so advance
 * the same sequence.
 */
#include "runtime/stdext_random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace stdext {

std::mt19937& random_gen()
{
    thread_local std::mt19937 generator = [] {
        std::random_device device("/dev/urandom");
        std::array<std::random_device::result_type, 8> values;
        for (auto& value : values)
            value = device();
        std::seed_seq seed(values.begin(), values.end());
        return std::mt19937(seed);
    }();
    return generator;
}

int random_range(int a, int b)
{
    // The distribution requires its lower bound first; min and max let callers pass the bounds in
    // either order.
    std::uniform_int_distribution<int> distribution(std::min(a, b), std::max(a, b));
    return distribution(random_gen());
}

float random_range(float a, float b)
{
    const float low = std::min(a, b);
    const float high = std::max(a, b);
    const double u = static_cast<double>(random_gen()()) * 0x1p-32;
    return static_cast<float>(low + (static_cast<double>(high) - low) * u);
}

bool random_bool(double probability)
{
    if (probability < 0.0 || probability > 1.0)
        throw std::invalid_argument("Probability must be between 0 and 1");
    auto& generator = random_gen();
    // The first draw fills the low 32 bits of a 64-bit fraction, the second the high ones.
    const double first = static_cast<double>(generator());
    const double second = static_cast<double>(generator());
    // Rounding can carry the sum up to 2^64; keep u below 1 so that probability 1 always holds.
    const double u = std::min((first + second * 0x1p32) * 0x1p-64, std::nextafter(1.0, 0.0));
    return u < probability;
}

int normal_random(int a, int b)
{
    thread_local std::normal_distribution<float> normalRand(0.5f, 0.25f);
    float x;
    do {
        x = normalRand(random_gen());
    } while (x < 0.0f || x > 1.0f);
    const double span = std::abs(static_cast<double>(a) - static_cast<double>(b));
    // For a = 20, b = 10 and x = 0.26 this rounds 12.6 to 13.
    return static_cast<int>(std::round(x * span + std::min(a, b)));
}

} // namespace stdext
