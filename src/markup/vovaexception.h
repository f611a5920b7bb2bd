#pragma once

#include <string_view>

#include "markup/declarations.h"
#include "runtime/exception.h"

// Error of the markup layer: syntax errors of the reader, failed lookups and value casts.
class VOVAException : public stdext::exception
{
public:
    // "VOVA error[ in '<source>']: <error>"
    VOVAException(const VOVANode& node, std::string_view error);
    VOVAException(const VOVANodePtr& node, std::string_view error);
    // "VOVA error[ in '<source>'[ at line <line>]]: <error>"; a negative line is left out.
    VOVAException(const VOVADocumentPtr& doc, std::string_view error, int line);
    ~VOVAException() noexcept override = default;

    const char* what() const noexcept override { return m_message.c_str(); }
};
