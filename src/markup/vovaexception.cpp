/*
 * Composes the text of markup errors before the base exception is built: a node's message takes
 * its place from the node's own source, a document's from the document source and a separate line
 * number.
 */
#include "markup/vovaexception.h"

#include "markup/vovadocument.h"
#include "markup/vovanode.h"

namespace {

std::string nodeMessage(const VOVANode* node, std::string_view error)
{
    std::string message = "VOVA error";
    // A null node is allowed and gives a message without a place.
    const std::string source = node ? node->source() : std::string();
    if (!source.empty())
        message.append(" in '").append(source).append("'");
    message.append(": ").append(error);
    return message;
}

std::string documentMessage(const VOVADocument* doc, std::string_view error, int line)
{
    std::string message = "VOVA error";
    const std::string source = doc ? doc->source() : std::string();
    if (!source.empty()) {
        message.append(" in '").append(source).append("'");
        if (line >= 0)
            message.append(" at line ").append(std::to_string(line));
    }
    message.append(": ").append(error);
    return message;
}

} // namespace

VOVAException::VOVAException(const VOVANode& node, std::string_view error)
    : stdext::exception(std::string_view{ nodeMessage(&node, error) })
{}

VOVAException::VOVAException(const VOVANodePtr& node, std::string_view error)
    : stdext::exception(std::string_view{ nodeMessage(node.get(), error) })
{}

VOVAException::VOVAException(const VOVADocumentPtr& doc, std::string_view error, int line)
    : stdext::exception(std::string_view{ documentMessage(doc.get(), error, line) })
{}
