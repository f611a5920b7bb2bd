#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

// Row-major matrix (row r, column c at index r * C + c) with a 64-bit hash of its elements, kept beside them
// and recomputed on every change. Matrices compare by hash alone.
template<int R, int C, typename T> class Matrix
{
public:
    static_assert(std::is_same_v<T, float>, "only float matrices are hashed");

    constexpr Matrix() { setIdentity(); }
    constexpr Matrix(std::initializer_list<T> values)
    {
        size_t i = 0;
        for (const T value : values) {
            if (i == m_values.size()) break;
            m_values[i++] = value;
        }
        generateHash();
    }

    constexpr void setIdentity()
    {
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c)
                m_values[size_t(r * C + c)] = r == c ? T(1) : T(0);
        generateHash();
    }

    constexpr void set(int row, int column, T value)
    {
        m_values[size_t(row * C + column)] = value;
        generateHash();
    }
    constexpr T get(int row, int column) const { return m_values[size_t(row * C + column)]; }
    constexpr T operator[](size_t index) const { return m_values[index]; }

    // The elements in index order, as handed to GL (transpose flag off).
    constexpr const T* data() const { return m_values.data(); }
    constexpr uint64_t hash() const { return m_hash; }

    // Zero elements count as 0 whatever their sign, so matrices differing only there hash equal.
    constexpr void generateHash()
    {
        uint64_t h = 0;
        for (const T value : m_values) {
            const uint64_t v = value == T(0) ? 0 : uint64_t(std::bit_cast<uint32_t>(value));
            h ^= v + 0x9e3779b9ULL + (h << 6) + (h >> 2);
        }
        m_hash = h;
    }

    template<int K> constexpr Matrix<R, K, T> operator*(const Matrix<C, K, T>& other) const
    {
        Matrix<R, K, T> result;
        for (int r = 0; r < R; ++r) {
            for (int k = 0; k < K; ++k) {
                T sum = T(0);
                for (int c = 0; c < C; ++c)
                    sum += get(r, c) * other.get(c, k);
                result.m_values[size_t(r * K + k)] = sum;
            }
        }
        result.generateHash();
        return result;
    }

    constexpr bool operator==(const Matrix& other) const { return m_hash == other.m_hash; }
    constexpr bool operator!=(const Matrix& other) const { return m_hash != other.m_hash; }

private:
    template<int, int, typename> friend class Matrix;

    std::array<T, size_t(R* C)> m_values {};
    uint64_t m_hash {0};
};

using Matrix3 = Matrix<3, 3, float>;

// The shared identity; holders test for the identity by comparing hashes with it.
inline const Matrix3 DEFAULT_MATRIX3 {};
