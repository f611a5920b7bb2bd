// The node-tree format: nested nodes with escaped bytes, walked as the readers of it do.
#include "fuzzsupport.h"
#include "resources/binarytree.h"
#include "resources/filestream.h"

namespace {

void walk(const BinaryTreePtr& node, int depth)
{
    if (depth > 64)
        return;
    node->getU8();
    node->getU16();
    node->getString();
    for (const auto& child : node->getChildren())
        walk(child, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    try {
        const auto file = std::make_shared<FileStream>("fuzz.otbm", std::string_view(reinterpret_cast<const char*>(data), size));
        file->getU32();
        walk(file->getBinaryTree(), 0);
    } catch (const std::exception&) {
    }
    return 0;
}
