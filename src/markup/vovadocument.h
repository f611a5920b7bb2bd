#pragma once

#include <iosfwd>
#include <string>
#include <unordered_map>

#include "markup/vovanode.h"

// Root of a VOVA tree: read from text or a file, written back with save.
class VOVADocument : public VOVANode
{
public:
    using AliasMap = std::unordered_map<std::string, std::string>;

    // An empty document tagged "doc".
    static VOVADocumentPtr create();
    // Reads a file of the virtual file system; the resource manager's errors pass through.
    static VOVADocumentPtr parse(const std::string& fileName);
    // Reads a whole stream; `source` names the text in messages and node sources.
    static VOVADocumentPtr parse(std::istream& in, const std::string& source);

    // The children at depth 0 and one final line break.
    std::string emit() override;
    // Writes emit() to a file of the write directory; false when that fails.
    bool save(const std::string& fileName);

    void addGlobalAlias(const std::string& name, const std::string& value) { m_globalAliases[name] = value; }
    const AliasMap& globalAliases() const { return m_globalAliases; }

protected:
    VOVADocument() = default;

private:
    static VOVADocumentPtr createEmpty();

    AliasMap m_globalAliases;
};
