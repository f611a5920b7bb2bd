/*
 * Scans the text once, keeping just a depth count and an in-string flag, and stops at the first
 * bracket opening past the limit.
 */
#include "runtime/jsonnesting.h"

bool jsonNestingWithin(std::string_view text, size_t limit)
{
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character, a quote included
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            // Unmatched closers leave the depth at zero; otherwise "]][" would wrap the unsigned
            // count and be refused.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}
