/*
 * Keeps keyed settings as child nodes of a VOVA document and ties that document to one file path.
 * Changes touch only the document in memory; they reach the file through save, which
 * getOrCreateNode also calls when it adds a default. The constructor supplies an empty document,
 * load sets the path and reads the file if there is one, and unload drops both. After that the
 * setters do nothing and the getters return empty results until a load brings in a document again.
 */
#include "runtime/config.h"

#include "markup/vovadocument.h"
#include "markup/vovanode.h"
#include "resources/resourcemanager.h"
#include "runtime/exception.h"
#include "runtime/logger.h"

namespace {

// The raw node text that reads back as the given text. A text in double quotes would lose them
// (and have its escapes undone) when read, so it is kept quoted and escaped itself.
std::string storedText(const std::string& text)
{
    if (text.empty() || text.front() != '"' || text.back() != '"')
        return text;
    return VOVANode::canQuote(text) ? VOVANode::quoted(text) : text;
}

} // namespace

Config::Config() : m_document(VOVADocument::create()) {}

bool Config::load(const std::string& file)
{
    // Set before the existence check, so a missing file returns false yet leaves the path bound;
    // ConfigManager::create relies on this to save a new file there.
    m_fileName = file;
    if (!g_resources.fileExists(file))
        return false;
    try {
        // A null result keeps the document held before, and load still returns true.
        if (auto document = VOVADocument::parse(file))
            m_document = std::move(document);
    } catch (const stdext::exception& e) {
        // A damaged settings file never stops the client: it is kept aside and the settings start
        // empty, to be written anew.
        // An earlier broken copy is kept: this one takes the first free number.
        std::string aside = file + ".broken";
        // For a file x this tries x.broken, then x.broken.1, x.broken.2 and so on.
        for (int n = 1; g_resources.fileExists(aside); ++n)
            aside = fmt::format("{}.broken.{}", file, n);
        bool moved = false;
        try {
            // The && deletes the original only once the copy is written; a throw on the way leaves
            // moved false.
            moved = g_resources.writeFileContents(aside, g_resources.readFileContents(file)) && g_resources.deleteFile(file);
        } catch (const std::exception&) {
        }
        if (moved)
            g_logger.error("Unable to read settings file '{}', it was moved aside as '{}': {}", file, aside, e.what());
        else
            g_logger.error("Unable to read settings file '{}', starting with empty settings: {}", file, e.what());
        m_document = VOVADocument::create();
    }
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
    // An empty value is stored as no node at all, so getValue gives the same empty string for it
    // as for a missing key.
    if (value.empty()) {
        remove(key);
        return;
    }
    auto node = VOVANode::create(key, storedText(value));
    node->setUnique(true);
    m_document->addChild(node);
}

void Config::setList(const std::string& key, const std::vector<std::string>& list)
{
    remove(key);
    // An empty list ends here, with the key already removed.
    if (list.empty() || !m_document)
        return;
    auto node = VOVANode::create(key, true);
    for (const auto& item : list)
        node->writeIn(storedText(item));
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
    // With a null node the key is still removed, since mergeNode then adds nothing.
    remove(key);
    mergeNode(key, node);
}

void Config::mergeNode(const std::string& key, const VOVANodePtr& node)
{
    if (!m_document || !node)
        return;
    // The clone takes the new tag and the unique mark, so the caller's node keeps its own.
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
    // On this first call the caller gets its own node back; the document holds the clone, which
    // later calls return.
    return defaultNode;
}
