/*
 * Declares the interface to one settings file: values, lists and whole nodes are stored by key in
 * a document that save writes to the bound path.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "markup/vovanode.h"
#include "script/luaobject.h"

// A settings file: a VOVA document bound to a virtual file-system path.
class Config : public LuaObject
{
public:
    Config();

    bool load(const std::string& file);
    bool unload();
    bool save();
    void clear();

    void setValue(const std::string& key, const std::string& value);
    void setList(const std::string& key, const std::vector<std::string>& list);
    std::string getValue(const std::string& key);
    std::vector<std::string> getList(const std::string& key);
    bool exists(const std::string& key);
    void remove(const std::string& key);

    void setNode(const std::string& key, const VOVANodePtr& node);
    void mergeNode(const std::string& key, const VOVANodePtr& node);
    VOVANodePtr getNode(const std::string& key);
    int getNodeSize(const std::string& key);
    VOVANodePtr getOrCreateNode(const std::string& key, const VOVANodePtr& defaultNode);

    // Also true after load returned false for a missing file, provided the document was not
    // dropped by unload, because the path is set all the same.
    bool isLoaded() const { return !m_fileName.empty() && m_document; }
    std::string getFileName() const { return m_fileName; }

private:
    // Empty until load and again after unload; save refuses to write while it is empty.
    std::string m_fileName;
    VOVADocumentPtr m_document;
};

using ConfigPtr = std::shared_ptr<Config>;
