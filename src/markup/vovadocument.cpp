/*
 * Moves documents between text and tree: reading a file ends in the stream overload, where a
 * parser fills an empty document, and saving sends the tree through the emitter.
 */
#include "markup/vovadocument.h"

#include <sstream>

#include "markup/vovaemitter.h"
#include "markup/vovaparser.h"
#include "resources/resourcemanager.h"

VOVADocumentPtr VOVADocument::createEmpty()
{
    // make_shared cannot reach the protected constructor, but a derived type can.
    struct Enabler : VOVADocument
    {};
    return std::make_shared<Enabler>();
}

VOVADocumentPtr VOVADocument::create()
{
    auto doc = createEmpty();
    doc->setTag("doc");
    return doc;
}

VOVADocumentPtr VOVADocument::parse(const std::string& fileName)
{
    const std::string path = g_resources.resolvePath(fileName);
    std::stringstream in;
    g_resources.readFileStream(path, in);
    return parse(in, path);
}

VOVADocumentPtr VOVADocument::parse(std::istream& in, const std::string& source)
{
    auto doc = createEmpty();
    doc->setSource(source);
    VOVAParser parser(doc, in);
    parser.parse();
    return doc;
}

std::string VOVADocument::emit()
{
    // Depth -1 leaves out the document's own line.
    return VOVAEmitter::emitNode(asVOVANode(), -1) + '\n';
}

bool VOVADocument::save(const std::string& fileName)
{
    // The source changes even when the write fails.
    setSource(fileName);
    return g_resources.writeFileContents(fileName, emit());
}
