#pragma once

#include <exception>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace stdext {

// Error type of utilities, buffers, streams and loaders: carries one formatted message.
class exception : public std::exception
{
public:
    exception() = default;
    explicit exception(std::string_view message) : m_message(message) {}

    template<typename... Args>
        requires(sizeof...(Args) > 0)
    explicit exception(fmt::format_string<Args...> format, Args&&... args)
        : m_message(fmt::format(format, std::forward<Args>(args)...))
    {}

    ~exception() noexcept override = default;

    const char* what() const noexcept override { return m_message.c_str(); }

protected:
    std::string m_message;
};

// Thrown by failed text/value conversions.
class cast_exception : public exception
{
public:
    cast_exception() : exception(std::string_view{ "failed to cast value" }) {}
    explicit cast_exception(std::string_view message) : exception(message) {}
};

// Thrown by path resolution, date formatting and hexadecimal conversion.
class string_error : public exception
{
public:
    explicit string_error(std::string_view message) : exception(message) {}
};

[[noreturn]] inline void throw_cast_exception() { throw cast_exception(); }

} // namespace stdext
