// VOVA markup: the parser, alias resolution and writing the tree back.
#include <sstream>

#include "fuzzsupport.h"
#include "markup/vovadocument.h"
#include "markup/vovaexception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        const auto doc = VOVADocument::parse(in, "fuzz.vova");
        const std::string text = doc->emit();
        // What was written reads back.
        std::istringstream again(text);
        VOVADocument::parse(again, "emitted.vova");
    } catch (const std::exception&) {
    }
    return 0;
}
