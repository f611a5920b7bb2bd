/*
 * Pins down value semantics for a 3x3 matrix: hash and equality follow the current elements, so
 * undoing a change restores both, and the product is taken row by column.
 */
#include <gtest/gtest.h>

#include "render/matrix.h"

TEST(Matrix3, HashFollowsTheElements)
{
    // The identity's hash, worked out by hand from its nine elements (1.0f = 0x3f800000).
    const uint64_t h = 0xcf3907c47520bc13ULL;
    EXPECT_EQ(DEFAULT_MATRIX3.hash(), h);
    EXPECT_EQ(Matrix3().hash(), h);

    Matrix3 changed;
    changed.set(1, 2, 5.f);
    EXPECT_NE(changed, DEFAULT_MATRIX3);
    // Elements are stored row by row: row 1, column 2 is 1 * 3 + 2 = 5.
    EXPECT_EQ(changed[5], 5.f);
    changed.set(1, 2, 0.f);
    EXPECT_EQ(changed, DEFAULT_MATRIX3);
}

TEST(Matrix3, SignsOfZeroHashEqual)
{
    const Matrix3 positive {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const Matrix3 negative {1, -0.f, 0, 0, 1, -0.f, -0.f, 0, 1};
    EXPECT_EQ(positive.hash(), negative.hash());
    EXPECT_EQ(positive, negative);
}

TEST(Matrix3, Product)
{
    const Matrix3 a {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Matrix3 b {9, 8, 7, 6, 5, 4, 3, 2, 1};
    // First element: 1 * 9 + 2 * 6 + 3 * 3 = 30.
    const Matrix3 expected {30, 24, 18, 84, 69, 54, 138, 114, 90};
    const Matrix3 product = a * b;
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(product[i], expected[i]) << i;
    EXPECT_EQ(product.hash(), expected.hash());
    EXPECT_EQ(a * DEFAULT_MATRIX3, a);
}
