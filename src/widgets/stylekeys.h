#pragma once

#include <initializer_list>
#include <string_view>

#include "markup/vovanode.h"

// True when a key of the style (a child that is not null) starts with one of `prefixes`: a
// reader of a family of keys skips a style without any, and with it the copy of the key list
// it walks.
inline bool hasKeyStartingWith(const VOVANode& style, std::initializer_list<std::string_view> prefixes)
{
    for (const auto& child : style.rawChildren()) {
        if (child->isNull())
            continue;
        const std::string_view tag = child->tag();
        for (const std::string_view prefix : prefixes) {
            if (tag.starts_with(prefix))
                return true;
        }
    }
    return false;
}
