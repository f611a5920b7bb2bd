#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "net/http.h"

namespace testsupport {

// Puts a finished download into the HTTP client's table, as a successful download does.
inline void storeDownload(std::string_view name, std::string body)
{
    auto result = std::make_shared<HttpResult>();
    result->status = 200;
    result->response = std::move(body);
    result->finished = true;
    g_http.storeDownload(name, result);
}

} // namespace testsupport
