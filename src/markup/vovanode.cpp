/*
 * Implements the markup tree. Nodes hold ordered lists of shared children, and addChild settles
 * clashes of unique tags by replacing and merging; clone, merge and copy add their children
 * through it, so the same rules apply there. Parents with many children get a tag index, which
 * addChild builds and get reads, and a counter shared by all trees tells when it is stale. The
 * helpers that change a child list also keep the children's parent counts, because these decide
 * whether a later tag or unique change bumps that counter.
 */
#include "markup/vovanode.h"

#include <atomic>
#include <iterator>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "markup/vovaemitter.h"
#include "markup/vovaexception.h"
#include "runtime/stdext_string.h"

namespace {

// Below this many children a linear scan is as fast as the index.
constexpr size_t INDEX_THRESHOLD = 16;

// Bumped whenever a node that sits in a child list changes its tag or unique flag; a tag
// index built before the last bump is rebuilt before use.
std::atomic<uint64_t> g_keyChanges{ 0 };

} // namespace

// Stores iterators into m_children. A std::list keeps them valid until their own element is
// erased, so code that removes a child must also mend or drop the index.
struct VOVANode::TagIndex
{
    struct Slot
    {
        boost::container::small_vector<ChildList::iterator, 1> nodes; // in document order
        // Zero tells addChild that a plain child with this tag clashes with nothing.
        uint32_t uniques = 0;
    };

    boost::unordered_flat_map<std::string, Slot> slots;
    uint64_t stamp = 0;
};

VOVANode::VOVANode() = default;

VOVANode::VOVANode(std::string tag, bool unique) : m_tag(std::move(tag)), m_unique(unique) {}

VOVANode::~VOVANode()
{
    // Children can outlive this node through other pointers, and a count left too high would make
    // their later changes outdate indexes for nothing.
    for (const auto& child : m_children)
        --child->m_parentCount;
}

VOVANodePtr VOVANode::create(std::string tag, bool unique)
{
    struct Enabler : VOVANode
    {
        Enabler(std::string tag, bool unique) : VOVANode(std::move(tag), unique) {}
    };
    return std::make_shared<Enabler>(std::move(tag), unique);
}

VOVANodePtr VOVANode::create(std::string tag, std::string value)
{
    // Unique, so writing the same tag again through writeAt replaces the earlier value.
    auto node = create(std::move(tag), true);
    node->m_value = std::move(value);
    return node;
}

VOVANodePtr VOVANode::create(std::string tag, std::shared_ptr<const std::string> value)
{
    auto node = create(std::move(tag), true);
    node->m_sharedValue = std::move(value);
    return node;
}

void VOVANode::setTag(std::string tag)
{
    if (tag == m_tag)
        return;
    m_tag = std::move(tag);
    noteKeyChange();
}

std::string VOVANode::source() const
{
    if (!m_source)
        return {};
    if (m_sourceLine < 0)
        return *m_source;
    return fmt::format("{}:{}", *m_source, m_sourceLine);
}

void VOVANode::setSource(std::string source)
{
    m_source = source.empty() ? nullptr : std::make_shared<const std::string>(std::move(source));
    m_sourceLine = -1;
}

void VOVANode::setUnique(bool unique)
{
    if (unique == m_unique)
        return;
    m_unique = unique;
    noteKeyChange();
}

void VOVANode::noteKeyChange()
{
    // A node in no list is in no index, so changing it while it is being built costs nothing.
    // Otherwise the bump outdates the indexes of all trees, not just those of its parents.
    if (m_parentCount > 0)
        g_keyChanges.fetch_add(1, std::memory_order_relaxed);
}

bool VOVANode::hasChildren() const
{
    for (const auto& child : m_children) {
        if (!child->m_null)
            return true;
    }
    return false;
}

VOVANodeVector VOVANode::children() const
{
    VOVANodeVector list;
    list.reserve(m_children.size());
    for (const auto& child : m_children) {
        if (!child->m_null)
            list.push_back(child);
    }
    return list;
}

VOVANodePtr VOVANode::get(std::string_view tag) const
{
    // This method is const and does not rebuild: with a stale index it falls through to the scan.
    // Empty tags do too, as the index leaves them out.
    if (m_tagIndex && m_tagIndex->stamp == g_keyChanges.load(std::memory_order_relaxed) && !tag.empty()) {
        const auto found = m_tagIndex->slots.find(std::string(tag));
        if (found == m_tagIndex->slots.end())
            return nullptr;
        // Slots keep document order, so this finds the same child as the scan below.
        for (const auto it : found->second.nodes) {
            if (!(*it)->m_null)
                return *it;
        }
        return nullptr;
    }

    for (const auto& child : m_children) {
        if (!child->m_null && child->m_tag == tag)
            return child;
    }
    return nullptr;
}

VOVANodePtr VOVANode::at(std::string_view tag) const
{
    auto node = get(tag);
    if (!node)
        throw VOVAException(*this, fmt::format("child node with tag '{}' not found", tag));
    return node;
}

VOVANodePtr VOVANode::getIndex(int index) const
{
    // Null children count here, unlike in children(): if the first of two is null, index 0 returns
    // it, while children() starts with the second.
    if (index < 0 || static_cast<size_t>(index) >= m_children.size())
        return nullptr;
    return *std::next(m_children.begin(), index);
}

VOVANodePtr VOVANode::atIndex(int index) const
{
    auto node = getIndex(index);
    if (!node)
        throw VOVAException(*this, fmt::format("child node with index '{}' not found", index));
    return node;
}

VOVANode::ChildList::iterator VOVANode::attach(ChildList::const_iterator pos, const VOVANodePtr& child)
{
    // Counts places, not parents: a node that sits twice in one list counts 2.
    ++child->m_parentCount;
    return m_children.insert(pos, child);
}

VOVANode::ChildList::iterator VOVANode::detach(ChildList::iterator it)
{
    // Lowered before the erase, which may free the child.
    --(*it)->m_parentCount;
    return m_children.erase(it);
}

void VOVANode::replaceAt(ChildList::iterator it, const VOVANodePtr& child)
{
    ++child->m_parentCount;
    --(*it)->m_parentCount;
    *it = child;
}

VOVANode::TagIndex* VOVANode::tagIndex()
{
    // With 15 children there is no index. The 17th tagged child finds 16 present and builds one,
    // which later additions extend in place while the counter stands still.
    if (m_children.size() < INDEX_THRESHOLD) {
        m_tagIndex.reset();
        return nullptr;
    }

    const uint64_t stamp = g_keyChanges.load(std::memory_order_relaxed);
    if (m_tagIndex && m_tagIndex->stamp == stamp)
        return m_tagIndex.get();

    auto index = std::make_unique<TagIndex>();
    index->stamp = stamp;
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        const auto& child = *it;
        if (child->m_tag.empty())
            continue;
        auto& slot = index->slots[child->m_tag];
        slot.nodes.push_back(it);
        if (child->m_unique)
            ++slot.uniques;
    }
    m_tagIndex = std::move(index);
    return m_tagIndex.get();
}

// Plain children with one tag may stand side by side. Once either side is unique, one remains:
// adding a unique "a" to plain "a", "b", "a" gives "a", "b", with the new node in first place.
void VOVANode::addChild(const VOVANodePtr& child)
{
    if (!child)
        return;

    if (child->m_tag.empty()) {
        attach(m_children.end(), child);
        return;
    }

    // The first child with the same tag where either of the two is unique.
    TagIndex* index = tagIndex();
    TagIndex::Slot* slot = nullptr;
    auto oldIt = m_children.end();
    if (index) {
        const auto found = index->slots.find(child->m_tag);
        if (found != index->slots.end()) {
            slot = &found->second;
            // A unique newcomer clashes with the first child of its tag, a plain one only with a
            // unique child.
            if (child->m_unique)
                oldIt = slot->nodes.front();
            else if (slot->uniques > 0) {
                for (const auto it : slot->nodes) {
                    if ((*it)->m_unique) {
                        oldIt = it;
                        break;
                    }
                }
            }
        }
    } else {
        for (auto it = m_children.begin(); it != m_children.end(); ++it) {
            if ((*it)->m_tag == child->m_tag && ((*it)->m_unique || child->m_unique)) {
                oldIt = it;
                break;
            }
        }
    }

    if (oldIt == m_children.end()) {
        const auto it = attach(m_children.end(), child);
        if (index) {
            auto& target = slot ? *slot : index->slots[child->m_tag];
            // The child went to the end of the list, so appending here keeps the slot in document
            // order.
            target.nodes.push_back(it);
            if (child->m_unique)
                ++target.uniques;
        }
        return;
    }

    // Checked before the child's own flags change below.
    const bool wasAttached = child->m_parentCount > 0;
    const VOVANodePtr old = *oldIt;

    // A plain child that replaces a unique one becomes unique itself, so the tag still allows one
    // child.
    child->setUnique(true);
    // With children on both sides, the new ones are laid over the old: unique "size: 1" and
    // "color: red" under "color: blue" give size 1 and blue. If either side has none, the new
    // child replaces the old one whole. The passed node itself is rewritten, so its other holders
    // see the merged children.
    if (old->hasChildren() && child->hasChildren()) {
        const auto combined = old->clone();
        combined->merge(child);
        child->copy(combined);
    }
    replaceAt(oldIt, child);

    // Every other child with this tag goes.
    if (index) {
        for (const auto it : slot->nodes) {
            if (it != oldIt && *it != child)
                detach(it);
        }
        if (wasAttached || index->stamp != g_keyChanges.load(std::memory_order_relaxed)) {
            // The child may sit here more than once or may have changed under other parents.
            m_tagIndex.reset();
        } else {
            slot->nodes.clear();
            slot->nodes.push_back(oldIt);
            slot->uniques = child->m_unique ? 1 : 0;
        }
    } else {
        for (auto it = m_children.begin(); it != m_children.end();) {
            if (it != oldIt && *it != child && (*it)->m_tag == child->m_tag)
                it = detach(it);
            else
                ++it;
        }
    }
}

bool VOVANode::replaceChild(const VOVANodePtr& oldChild, const VOVANodePtr& newChild)
{
    if (!newChild)
        return false;
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        // Matched by identity, not by tag, and the new child's tag is not checked against its
        // siblings.
        if (*it == oldChild) {
            replaceAt(it, newChild);
            m_tagIndex.reset();
            return true;
        }
    }
    return false;
}

bool VOVANode::removeChild(const VOVANodePtr& child)
{
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (*it == child) {
            detach(it);
            // The index may still hold an iterator to the erased element.
            m_tagIndex.reset();
            return true;
        }
    }
    return false;
}

void VOVANode::clear()
{
    for (const auto& child : m_children)
        --child->m_parentCount;
    m_children.clear();
    m_tagIndex.reset();
}

VOVANodePtr VOVANode::clone() const
{
    auto node = create(m_tag, m_unique);
    node->m_value = m_value;
    node->m_sharedValue = m_sharedValue;
    node->m_source = m_source;
    node->m_sourceLine = m_sourceLine;
    node->m_null = m_null;
    // Adding applies the tag rules again: two children with one tag, one of them made unique later
    // by setUnique, become one in the clone.
    for (const auto& child : m_children)
        node->addChild(child->clone());
    return node;
}

void VOVANode::merge(const VOVANodePtr& other)
{
    if (!other)
        return;
    // A copy of the list, so that merging a node into itself terminates.
    const VOVANodeVector others(other->m_children.begin(), other->m_children.end());
    for (const auto& child : others)
        addChild(child->clone());
    // The value and the unique and null flags stay this node's own.
    setTag(other->m_tag);
    m_source = other->m_source;
    m_sourceLine = other->m_sourceLine;
}

void VOVANode::copy(const VOVANodePtr& other)
{
    if (!other || other.get() == this)
        return;
    // Taken before clear, because the other node may sit below this one and be freed with its
    // children.
    const VOVANodeVector others(other->m_children.begin(), other->m_children.end());
    setTag(other->m_tag);
    m_value = other->m_value;
    m_sharedValue = other->m_sharedValue;
    setUnique(other->m_unique);
    m_null = other->m_null;
    m_source = other->m_source;
    m_sourceLine = other->m_sourceLine;
    clear();
    for (const auto& child : others)
        addChild(child->clone());
}

std::string VOVANode::emit()
{
    return VOVAEmitter::emitNode(asVOVANode(), 0);
}

void VOVANode::throwCastFailure(const std::string& typeName) const
{
    throw VOVAException(*this, fmt::format("failed to cast node value '{}' to type '{}'", rawValue(), typeName));
}

std::string VOVANode::quoted(std::string_view text)
{
    std::string out = "\"";
    // A single pass, so the backslashes it adds are not escaped again.
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        default: out += c; break;
        }
    }
    out += '"';
    return out;
}

bool VOVANode::canQuote(std::string_view text)
{
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        // For a backslash followed by 'n', quoting doubles the backslash; the reader first halves
        // the pair, then takes what is left for a line feed.
        if (text[i] == '\\' && std::string_view("\"tn'").find(text[i + 1]) != std::string_view::npos)
            return false;
    }
    return true;
}

template<>
std::string VOVANode::value<std::string>() const
{
    const std::string& raw = rawValue();
    if (raw.empty() || raw.front() != '"' || raw.back() != '"')
        return raw;

    // A lone quote is both first and last character; the size check makes it an empty text instead
    // of letting size - 2 wrap around.
    std::string text = raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::string();
    // canQuote depends on this order, with doubled backslashes undone before the other escapes.
    stdext::replace_all(text, "\\\\", "\\");
    stdext::replace_all(text, "\\\"", "\"");
    stdext::replace_all(text, "\\t", "\t");
    stdext::replace_all(text, "\\n", "\n");
    stdext::replace_all(text, "\\'", "'");
    return text;
}
