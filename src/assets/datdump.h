#pragma once

#include <optional>
#include <string>
#include <vector>

// Debugging routine that writes every appearance type of a legacy appearance file as one
// JSON document. No entry point calls it.
namespace datdump {

struct Request
{
    std::string inputPath;
    // Empty: standard output.
    std::string outputPath;
    int32_t clientVersion{ 0 };
    bool compact{ false };
};

// Takes "--dump-dat-to-json", "--dump-dat-output" and "--dump-dat-compact" out of the
// arguments (the first is the program); none when "--dump-dat-to-json" is absent. Throws
// std::runtime_error on a missing value or any other argument.
std::optional<Request> parseRequest(std::vector<std::string>& arguments);
// Loads the file and writes the document; answers 1. Failures are thrown.
int run(const Request& request);

} // namespace datdump
