#pragma once

#include <string>

#include "markup/declarations.h"

// Writes VOVA trees back to text that VOVAParser reads.
class VOVAEmitter
{
public:
    // Text of the node and its subtree with the node at the given depth; a negative depth
    // writes only the children (a document root). No final line break.
    static std::string emitNode(const VOVANodePtr& node, int depth);

private:
    // endsDocument: the node's last line is the last line of a document's text.
    static void emitInto(std::string& out, const VOVANode& node, int depth, bool endsDocument);
};
