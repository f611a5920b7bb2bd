#include "runtime/config.h"

#include "markup/vovadocument.h"
#include "markup/vovanode.h"
#include "resources/resourcemanager.h"

Config::Config() : m_document(VOVADocument::create()) {}

bool Config::load(const std::string& file)
{
    m_fileName = file;
    if (!g_resources.fileExists(file))
        return false;
    if (auto document = VOVADocument::parse(file))
        m_document = std::move(document);
    return true;
}

bool Config::unload()
{
    if (!isLoaded())
        return false;
    m_document.reset();
    m_fileName.clear();
    return true;
}

bool Config::save()
{
    if (m_fileName.empty() || !m_document)
        return false;
    return m_document->save(m_fileName);
}

void Config::clear()
{
    if (m_document)
        m_document->clear();
}

void Config::setValue(const std::string& key, const std::string& value)
{
    if (!m_document)
        return;
    if (value.empty()) {
        remove(key);
        return;
    }
    auto node = VOVANode::create(key, value);
    node->setUnique(true);
    m_document->addChild(node);
}

void Config::setList(const std::string& key, const std::vector<std::string>& list)
{
    remove(key);
    if (list.empty() || !m_document)
        return;
    auto node = VOVANode::create(key, true);
    for (const auto& item : list)
        node->writeIn(item);
    m_document->addChild(node);
}

std::string Config::getValue(const std::string& key)
{
    if (!m_document)
        return {};
    const auto child = m_document->get(key);
    return child ? child->value<std::string>() : std::string();
}

std::vector<std::string> Config::getList(const std::string& key)
{
    std::vector<std::string> list;
    if (!m_document)
        return list;
    if (const auto child = m_document->get(key)) {
        for (const auto& item : child->children())
            list.push_back(item->value<std::string>());
    }
    return list;
}

bool Config::exists(const std::string& key) { return m_document && m_document->get(key) != nullptr; }

void Config::remove(const std::string& key)
{
    if (!m_document)
        return;
    if (const auto child = m_document->get(key))
        m_document->removeChild(child);
}

void Config::setNode(const std::string& key, const VOVANodePtr& node)
{
    remove(key);
    mergeNode(key, node);
}

void Config::mergeNode(const std::string& key, const VOVANodePtr& node)
{
    if (!m_document || !node)
        return;
    const auto clone = node->clone();
    clone->setTag(key);
    clone->setUnique(true);
    m_document->addChild(clone);
}

VOVANodePtr Config::getNode(const std::string& key) { return m_document ? m_document->get(key) : nullptr; }

int Config::getNodeSize(const std::string& key)
{
    const auto node = getNode(key);
    return node ? static_cast<int>(node->children().size()) : 0;
}

VOVANodePtr Config::getOrCreateNode(const std::string& key, const VOVANodePtr& defaultNode)
{
    auto existing = getNode(key);
    if (existing || !defaultNode)
        return existing;
    remove(key);
    mergeNode(key, defaultNode);
    if (!m_fileName.empty())
        save();
    return defaultNode;
}
