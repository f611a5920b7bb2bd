#pragma once

#include <cstddef>
#include <string_view>

// The deepest nesting of arrays and objects accepted in JSON read from outside the program. The
// parser takes any depth, but writing a value back as text, comparing or walking it recurses
// once per level.
constexpr size_t MAX_JSON_NESTING = 512;

// Whether the arrays and objects of the text nest at most `limit` levels deep. Strings are
// skipped; the text need not be valid JSON. Linear in the text, without allocating.
bool jsonNestingWithin(std::string_view text, size_t limit = MAX_JSON_NESTING);
