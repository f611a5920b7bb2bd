#include "markup/vovaemitter.h"

#include <string_view>

#include "markup/vovanode.h"

namespace {

void indent(std::string& out, int depth)
{
    out.append(static_cast<size_t>(depth) * 2, ' ');
}

// Writes a value holding line feeds as a text block under the node's line.
void emitBlock(std::string& out, std::string_view text, int depth)
{
    if (text.ends_with("\n\n"))
        out += "|+";
    else if (text.ends_with('\n'))
        out += '|';
    else
        out += "|-";

    // Pieces between line feeds; the empty piece after a final line feed is no line.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        out += '\n';
        indent(out, depth + 1);
        out.append(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

std::string VOVAEmitter::emitNode(const VOVANodePtr& node, int depth)
{
    std::string out;
    if (node)
        emitInto(out, *node, depth);
    return out;
}

void VOVAEmitter::emitInto(std::string& out, const VOVANode& node, int depth)
{
    if (depth >= 0) {
        indent(out, depth);
        if (!node.tag().empty()) {
            out += node.tag();
            if (!node.rawValue().empty() || node.isUnique() || node.isNull())
                out += ':';
        } else
            out += '-';

        if (node.isNull())
            out += " ~";
        else if (!node.rawValue().empty()) {
            out += ' ';
            const std::string text = node.value<std::string>();
            if (text.find('\n') == std::string::npos)
                out += text;
            else
                emitBlock(out, text, depth);
        }

        if (node.rawChildren().empty())
            return;
        out += '\n';
    }

    bool first = true;
    for (const auto& child : node.rawChildren()) {
        if (!first)
            out += '\n';
        first = false;
        emitInto(out, *child, depth + 1);
    }
}
