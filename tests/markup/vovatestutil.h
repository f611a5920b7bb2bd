#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "markup/vovadocument.h"
#include "markup/vovanode.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"

// A node holding a scalar value.
inline VOVANodePtr valued(const std::string& tag, const std::string& value, bool unique = true)
{
    auto n = VOVANode::create(tag, unique);
    n->setRawValue(value);
    return n;
}

// Compact one-line form of a tree: tag, ':' when unique, '~' when null, "=value" with line
// feeds as \n, children in braces; list items show '-' for their empty tag.
inline std::string dumpNode(const VOVANode& node)
{
    std::string out = node.tag().empty() ? "-" : node.tag();
    if (node.isUnique())
        out += ':';
    if (node.isNull())
        out += '~';
    if (!node.rawValue().empty()) {
        out += '=';
        for (const char c : node.rawValue()) {
            if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else
                out += c;
        }
    }
    if (!node.rawChildren().empty()) {
        out += '{';
        bool first = true;
        for (const auto& child : node.rawChildren()) {
            if (!first)
                out += ' ';
            first = false;
            out += dumpNode(*child);
        }
        out += '}';
    }
    return out;
}

// The document's children, separated by blanks.
inline std::string dumpChildren(const VOVANodePtr& node)
{
    std::string out;
    for (const auto& child : node->rawChildren()) {
        if (!out.empty())
            out += ' ';
        out += dumpNode(*child);
    }
    return out;
}

inline VOVADocumentPtr parseText(const std::string& text, const std::string& source = "t.vova")
{
    std::istringstream in(text);
    return VOVADocument::parse(in, source);
}

// Collects the logger's lines while alive, as "W:" or "E:" and the message. The logger hands
// them to its callback through the logic thread's dispatcher, which take() polls.
class LogCapture
{
public:
    LogCapture()
    {
        g_dispatcher.init();
        g_dispatcher.poll();
        g_logger.setOnLog([this](Fw::LogLevel level, std::string_view message, int64_t) {
            m_lines.push_back(fmt::format("{}:{}", level == Fw::LogWarning ? "W" : level == Fw::LogError ? "E" : "?", message));
        });
    }
    ~LogCapture() { g_logger.setOnLog(nullptr); }

    std::vector<std::string> take()
    {
        g_dispatcher.poll();
        return std::exchange(m_lines, {});
    }

private:
    std::vector<std::string> m_lines;
};
