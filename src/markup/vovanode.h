#pragma once

#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "markup/declarations.h"
#include "runtime/stdext_cast.h"
#include "runtime/stdext_demangle.h"

// One node of a VOVA tree: a tag, a raw value and ordered children. Always held by shared
// pointers; a node keeps no link to its parent.
class VOVANode : public std::enable_shared_from_this<VOVANode>
{
public:
    using ChildList = std::list<VOVANodePtr>;

    virtual ~VOVANode();

    VOVANode(const VOVANode&) = delete;
    VOVANode& operator=(const VOVANode&) = delete;

    static VOVANodePtr create(std::string tag = {}, bool unique = false);
    // A tagged value; the node is unique.
    static VOVANodePtr create(std::string tag, std::string value);
    static VOVANodePtr create(std::string tag, const char* value) { return create(std::move(tag), std::string(value)); }
    // A tagged value held shared: clones of the node share the text instead of copying it.
    static VOVANodePtr create(std::string tag, std::shared_ptr<const std::string> value);

    // The text double-quoted, with backslash, quote, tab and line feed escaped: a raw value that
    // value<std::string>() reads as the text, if canQuote(text).
    static std::string quoted(std::string_view text);
    // False when a backslash stands before '"', 't', 'n' or '\'': value<std::string>() undoes its
    // escapes one kind after the other, so no quoted form gives such a text back.
    static bool canQuote(std::string_view text);

    const std::string& tag() const { return m_tag; }
    const std::string& rawValue() const { return m_sharedValue ? *m_sharedValue : m_value; }
    // Where the node came from: a file name, or a document's source, ':' and a line number.
    std::string source() const;
    bool isUnique() const { return m_unique; }
    bool isNull() const { return m_null; }
    // Every child in order, null ones included.
    const ChildList& rawChildren() const { return m_children; }

    void setTag(std::string tag);
    void setRawValue(std::string value)
    {
        m_value = std::move(value);
        m_sharedValue.reset();
    }
    void setSource(std::string source);
    void setUnique(bool unique);
    void setNull(bool null) { m_null = null; }

    bool hasChildren() const;
    // The children that are not null, in order.
    VOVANodeVector children() const;
    VOVANodePtr get(std::string_view tag) const;
    VOVANodePtr at(std::string_view tag) const;
    VOVANodePtr getIndex(int index) const;
    VOVANodePtr atIndex(int index) const;

    // Appends, or replaces an earlier child with the same tag when either of them is unique.
    void addChild(const VOVANodePtr& child);
    bool replaceChild(const VOVANodePtr& oldChild, const VOVANodePtr& newChild);
    bool removeChild(const VOVANodePtr& child);
    void clear();

    VOVANodePtr clone() const;
    // Adds clones of the other node's children and takes its tag and source.
    void merge(const VOVANodePtr& other);
    // Becomes a deep copy of the other node.
    void copy(const VOVANodePtr& other);

    // Text of this node and its subtree, this node at depth 0, without a final line break.
    virtual std::string emit();

    VOVANodePtr asVOVANode() { return shared_from_this(); }

    template<typename T>
    T value() const;

    template<typename T>
    T valueAt(std::string_view tag, const T& def = T()) const
    {
        if (const auto node = get(tag))
            return node->value<T>();
        return def;
    }

    template<typename T>
    void writeAt(std::string tag, const T& v)
    {
        addChild(create(std::move(tag), toText(v)));
    }

    template<typename T>
    void writeIn(const T& v)
    {
        const auto node = create();
        node->setRawValue(toText(v));
        addChild(node);
    }

protected:
    friend class VOVAParser;

    // The document's source and a line, kept apart so that the nodes of one document share
    // the text.
    void setSourceLine(std::shared_ptr<const std::string> source, int line)
    {
        m_source = std::move(source);
        m_sourceLine = line;
    }

    VOVANode();
    VOVANode(std::string tag, bool unique);

private:
    struct TagIndex;

    template<typename T>
    static std::string toText(const T& v)
    {
        if constexpr (std::is_convertible_v<const T&, std::string_view>)
            return std::string(std::string_view(v));
        else {
            std::string text;
            stdext::cast(v, text);
            return text;
        }
    }

    [[noreturn]] void throwCastFailure(const std::string& typeName) const;

    ChildList::iterator attach(ChildList::const_iterator pos, const VOVANodePtr& child);
    ChildList::iterator detach(ChildList::iterator it);
    void replaceAt(ChildList::iterator it, const VOVANodePtr& child);
    TagIndex* tagIndex();
    void noteKeyChange();

    ChildList m_children;
    std::string m_tag;
    std::string m_value;
    // When set, the value instead of m_value.
    std::shared_ptr<const std::string> m_sharedValue;
    std::shared_ptr<const std::string> m_source;
    int32_t m_sourceLine = -1;
    bool m_unique = false;
    bool m_null = false;

    // Number of child lists this node sits in; a tag or unique change of such a node
    // invalidates the parents' tag indexes.
    uint32_t m_parentCount = 0;
    // Lookup of children by tag, kept only for nodes with many children.
    std::unique_ptr<TagIndex> m_tagIndex;
};

template<typename T>
T VOVANode::value() const
{
    T result{};
    bool converted = false;
    try {
        converted = stdext::cast(rawValue(), result);
    } catch (const stdext::exception&) {
        throw;
    } catch (const std::exception&) {
        // Readers that throw standard errors on malformed text count as a failed cast.
        converted = false;
    }
    if (!converted)
        throwCastFailure(stdext::demangle_type<T>());
    return result;
}

// Unquotes a double-quoted value and undoes its escapes; any other text as it is.
template<>
std::string VOVANode::value<std::string>() const;
