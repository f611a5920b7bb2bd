#include "markup/vovaemitter.h"

#include <iterator>
#include <string_view>

#include "markup/vovanode.h"
#include "markup/vovaparser.h"
#include "runtime/logger.h"

// Every value and tag is written in a form that the reader turns back into the same text:
// as it stands where the reader would not change it, otherwise double-quoted with escapes, or as
// a text block where the reader's escapes cannot carry it.

namespace {

bool isWhiteOnly(std::string_view text)
{
    for (const char c : text) {
        if (!isVovaBlank(c))
            return false;
    }
    return true;
}

// Whole values that the reader gives a meaning of their own (null, inline list, alias, quotes).
bool isReservedWhole(std::string_view text)
{
    if (text.empty())
        return false;
    const size_t first = text.find_first_not_of(" \t\n\v\f\r");
    if (first != std::string_view::npos && text[first] == '$')
        return true;
    return text == "~" || (text.size() >= 2 && text.front() == '[' && text.back() == ']') ||
           (text.front() == '"' && text.back() == '"');
}

// A single-line value written as it stands reads back the same.
bool isPlainSafe(std::string_view text)
{
    return text.find('\n') == std::string_view::npos && !isVovaBlank(text.front()) && !isVovaBlank(text.back()) && !isReservedWhole(text) &&
           text != "|" && text != "|-" && text != "|+";
}

// A text block keeps every line as it stands, except lines of blanks only. At the end of a
// document the reader adds a line feed to a "|+" block (the one that ends the text).
bool isBlockSafe(std::string_view text, bool endsDocument)
{
    if (isReservedWhole(text) || (endsDocument && text.ends_with("\n\n")))
        return false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (!line.empty() && isWhiteOnly(line))
            return false;
        start = end + 1;
    }
    return true;
}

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

void emitValue(std::string& out, const VOVANode& node, int depth, bool endsDocument)
{
    const std::string text = node.value<std::string>();
    const bool multiLine = text.find('\n') != std::string::npos;
    // Read back, the lines of a node's children would become part of its block.
    const bool blockAllowed = node.rawChildren().empty();

    if (!multiLine && isPlainSafe(text))
        out += text;
    else if (multiLine && blockAllowed && isBlockSafe(text, endsDocument))
        emitBlock(out, text, depth);
    else if (VOVANode::canQuote(text))
        out += VOVANode::quoted(text);
    else if (blockAllowed && isBlockSafe(text, endsDocument))
        emitBlock(out, text, depth);
    else if (multiLine && blockAllowed) {
        g_logger.warning("VOVA value of '{}' cannot be written so that it reads back unchanged", node.tag());
        emitBlock(out, text, depth);
    } else {
        g_logger.warning("VOVA value of '{}' cannot be written so that it reads back unchanged", node.tag());
        out += VOVANode::quoted(text);
    }
}

// A tag the reader would trim, split, or take for a comment or a list item. The reader looks for
// the separator of a URL tag only after its "://", and only as ": ".
bool tagNeedsQuotes(std::string_view tag)
{
    if (isVovaBlank(tag.front()) || isVovaBlank(tag.back()) || tag.front() == '-' || tag.front() == '#' || tag.front() == '"' ||
        tag.starts_with("//") || tag.find_first_of("\n\r") != std::string_view::npos)
        return true;
    if (tag.starts_with("http://") || tag.starts_with("https://")) {
        const std::string_view rest = tag.substr(tag.find("://") + 3);
        return rest.find(": ") != std::string_view::npos || rest.find(":\t") != std::string_view::npos;
    }
    return tag.find(':') != std::string_view::npos;
}

void emitTag(std::string& out, std::string_view tag)
{
    // The reader undoes the escapes of a quoted tag in one pass, so every tag can be quoted. It
    // takes a line for a quoted tag only where a ':' lies inside the quotes, so a tag without one,
    // or one that begins with it, gets a ':' in front, which the reader drops.
    if (!tagNeedsQuotes(tag)) {
        out += tag;
        return;
    }
    const std::string quoted = VOVANode::quoted(tag);
    if (tag.find(':') == std::string_view::npos || tag.front() == ':')
        out.append("\":").append(quoted, 1);
    else
        out += quoted;
}

} // namespace

std::string VOVAEmitter::emitNode(const VOVANodePtr& node, int depth)
{
    std::string out;
    if (node)
        emitInto(out, *node, depth, depth < 0);
    return out;
}

void VOVAEmitter::emitInto(std::string& out, const VOVANode& node, int depth, bool endsDocument)
{
    if (depth >= 0) {
        indent(out, depth);
        if (!node.tag().empty()) {
            emitTag(out, node.tag());
            if (!node.rawValue().empty() || node.isUnique() || node.isNull())
                out += ':';
        } else
            out += '-';

        if (node.isNull())
            out += " ~";
        else if (!node.rawValue().empty()) {
            out += ' ';
            emitValue(out, node, depth, endsDocument && node.rawChildren().empty());
        }

        if (node.rawChildren().empty())
            return;
        out += '\n';
    }

    const auto& children = node.rawChildren();
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (it != children.begin())
            out += '\n';
        emitInto(out, **it, depth + 1, endsDocument && std::next(it) == children.end());
    }
}
