#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// At most this many matches are answered by regexMatch.
constexpr size_t MAX_REGEX_MATCHES = 10000;

// Every match of the pattern (ECMAScript grammar, no flags) in the text, each as the list of its
// groups (the whole match first; a group that took no part is empty). Each search runs on the text
// after the previous match as a new subject. A malformed pattern, or a search that passes the
// engine's bounds, throws stdext::exception.
std::vector<std::vector<std::string>> regexMatch(const std::string& text, const std::string& pattern);

// The pattern rewritten in the syntax of the matching engine, every construct spelled so that the
// engine reads it as the ECMAScript grammar does; throws stdext::exception for a malformed pattern.
std::string ecmaScriptToEnginePattern(std::string_view pattern);
