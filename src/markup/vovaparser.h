#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "markup/declarations.h"

// The characters the reader treats as blank around keys and values; the emitter keeps text that
// starts or ends with them from being trimmed.
inline bool isVovaBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads VOVA text into a document, then resolves the document's '&' variables.
// One parser reads one document and is then discarded.
class VOVAParser
{
public:
    // Deepest indentation level accepted; keeps the recursive tree walks of the markup
    // layer within a small stack.
    static constexpr int MAX_DEPTH = 256;

    VOVAParser(const VOVADocumentPtr& doc, std::istream& in);

    void parse();

private:
    std::string_view getNextLine();
    int getLineDepth(std::string_view line, bool multiline = false) const;
    void parseLine(std::string_view line);
    void parseNode(std::string_view data);
    std::string readTextBlock(std::string_view marker);
    [[noreturn]] void fail(std::string_view error) const;

    int m_currentDepth = 0;
    int m_currentLine = 0;
    VOVADocumentPtr m_doc;
    VOVANodePtr m_currentParent;
    VOVANodePtr m_previousNode;
    // The nodes that the current parent and its ancestors were added to, innermost last.
    std::vector<VOVANodePtr> m_parentStack;
    std::istream& m_in;

    // The whole text, read at the start; lines are views into it.
    std::string m_text;
    size_t m_position = 0;
    bool m_atEnd = false;
    std::shared_ptr<const std::string> m_source;
};
