/*
 * Turns indented text into a tree of nodes, then replaces '$' values by the '&' variables they
 * refer to. parse() loads the whole stream into m_text and feeds it line by line to parseLine(),
 * which picks the parent from the indentation and hands the trimmed line to parseNode(). For a
 * text block, parseNode() pulls further lines through readTextBlock(), so the main loop and the
 * block reader share m_position, m_atEnd and m_currentLine. Syntax errors throw through fail(),
 * while variable errors are only logged. Variables are resolved last, when the tree is complete.
 */
#include "markup/vovaparser.h"

#include <algorithm>
#include <climits>
#include <istream>
#include <unordered_map>

#include <fmt/format.h>

#include "markup/vovadocument.h"
#include "markup/vovaexception.h"
#include "runtime/logger.h"

namespace {

using Scope = std::unordered_map<std::string, std::string>;

// Alias chains longer than this are refused, so that crafted chains stay cheap to follow.
constexpr size_t MAX_ALIAS_CHAIN = 64;

// Returns a view into the caller's text, not a copy, so the result must not outlive that text.
// Text made of blanks alone gives an empty view.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isVovaBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isVovaBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A tag that the emitter wrote in double quotes because the plain form cannot carry it. Such a
// tag always holds a ':' before its closing quote (its own, or a ':' put in front of it), which a
// plain line cuts inside the quotes; every other line that begins with a double quote is read as
// plain text, its quotes kept in the tag. Gives the unescaped tag and the rest of the line after
// the closing quote.
bool readQuotedTag(std::string_view text, std::string& tag, std::string_view& rest)
{
    if (text.empty() || text.front() != '"')
        return false;
    const size_t firstColon = text.find(':');
    std::string result;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Without any colon firstColon is npos, which is also larger than i, so the line stays
            // plain text. In "a:b": 1 the colon is at 2 and the closing quote at 4, so the tag is
            // a:b and the rest is : 1.
            if (firstColon > i)
                return false;
            rest = trimmed(text.substr(i + 1));
            if (!rest.empty() && rest.front() != ':')
                return false;
            // Drops a single leading colon: ":a b" gives the tag a b, and "::x" gives :x.
            if (result.starts_with(':'))
                result.erase(0, 1);
            if (result.empty())
                return false;
            tag = std::move(result);
            return true;
        }
        // A backslash consumes the character after it, so an escaped quote cannot close the tag.
        // One at the very end has nothing to consume; the loop then runs out and the line is read
        // as plain text.
        if (c != '\\' || i + 1 == text.size()) {
            result += c;
            continue;
        }
        switch (const char escaped = text[++i]) {
        case 'n': result += '\n'; break;
        case 't': result += '\t'; break;
        default: result += escaped; break;
        }
    }
    return false;
}

bool isUrlKey(std::string_view text)
{
    return text.starts_with("http://") || text.starts_with("https://");
}

// Removes one pair of enclosing double or single quotes after trimming.
std::string normalizeValue(std::string_view text)
{
    text = trimmed(text);
    // The size test keeps a lone quote character from serving as both ends of a pair.
    if (text.size() >= 2 && ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\'')))
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

// The variable name that follows a '$': one leading '&' dropped, then trimmed.
std::string aliasName(std::string_view rest)
{
    if (rest.starts_with('&'))
        rest.remove_prefix(1);
    return std::string(trimmed(rest));
}

// Follows a chain of aliases to its end; logs and fails on undefined names and cycles.
bool resolveAliasName(std::string name, const Scope& scope, std::string& result)
{
    std::vector<std::string> visiting;
    while (true) {
        if (name.empty()) {
            g_logger.error("Undefined VOVA variable: {}", name);
            return false;
        }
        // The linear search stays cheap because the next test holds the list to MAX_ALIAS_CHAIN
        // names.
        if (std::find(visiting.begin(), visiting.end(), name) != visiting.end()) {
            g_logger.error("Circular VOVA variable reference: {}", name);
            return false;
        }
        if (visiting.size() >= MAX_ALIAS_CHAIN) {
            g_logger.error("VOVA variable reference chain too long: {}", visiting.front());
            return false;
        }
        visiting.push_back(name);

        const auto it = scope.find(name);
        if (it == scope.end()) {
            g_logger.error("Undefined VOVA variable: {}", name);
            return false;
        }
        // Chains arise because a definition that cannot be resolved is stored with its '$' text.
        // With &a: $b above &b: 1, a is stored as $b, and a later $a goes from a to b and ends at
        // 1.
        std::string text = normalizeValue(it->second);
        if (!text.starts_with('$')) {
            result = std::move(text);
            return true;
        }
        name = aliasName(std::string_view(text).substr(1));
    }
}

// None means the text is no reference and stays as written. Unresolved means it was one but
// failed, and the error has been logged by then.
enum class Alias
{
    None,
    Unresolved,
    Resolved
};

Alias resolveAliasValue(std::string_view text, const Scope& scope, std::string& result)
{
    text = trimmed(text);
    if (!text.starts_with('$'))
        return Alias::None;
    const std::string name = aliasName(text.substr(1));
    // A '$' with no name behind it, such as $ or $&, is ordinary text and no error.
    if (name.empty())
        return Alias::None;
    if (!scope.contains(name)) {
        g_logger.error("Undefined VOVA variable: {}", name);
        return Alias::Unresolved;
    }
    return resolveAliasName(name, scope, result) ? Alias::Resolved : Alias::Unresolved;
}

// Makes three passes over the children: definitions, plain values, subtrees. As values come after
// all definitions, a value may use a variable defined below it among its siblings, while a
// definition sees only outer variables and those above it. The caller's scope is never changed, so
// an inner definition hides an outer one for this node's descendants only.
void resolveVariablesRecursive(const VOVANodePtr& node, const Scope& scope, VOVADocument* doc)
{
    // Filled at the first definition, so nodes that define nothing share the caller's map instead
    // of copying it.
    std::unique_ptr<Scope> local;
    const Scope* inForce = &scope;
    std::string resolved;

    for (const auto& child : node->rawChildren()) {
        if (child->isNull() || !child->tag().starts_with('&'))
            continue;

        const std::string name(trimmed(std::string_view(child->tag()).substr(1)));
        if (name.empty()) {
            g_logger.error("Malformed VOVA variable: {}", child->tag());
            child->setUnique(true);
            continue;
        }

        std::string text = normalizeValue(child->rawValue());
        // Worked out before the name is stored, so &size: $size takes the outer size rather than
        // referring to itself.
        const Alias alias = resolveAliasValue(text, *inForce, resolved);
        std::string value = alias == Alias::Resolved ? resolved : std::move(text);

        child->setUnique(true);
        if (!local) {
            local = std::make_unique<Scope>(scope);
            inForce = local.get();
        }
        (*local)[name] = value;

        // doc is set only for the document's own children; the recursion below passes nullptr, so
        // nested variables do not become global.
        if (doc && alias != Alias::Unresolved) {
            if (doc->globalAliases().contains(name))
                g_logger.warning("Overriding global VOVA variable: {}", name);
            doc->addGlobalAlias(name, value);
        }
    }

    for (const auto& child : node->rawChildren()) {
        if (child->isNull() || child->tag().starts_with('&'))
            continue;
        // The raw value is tested with its quotes still on, so a quoted "$a" is no reference. A
        // reference that fails leaves the value as it was.
        if (resolveAliasValue(child->rawValue(), *inForce, resolved) == Alias::Resolved)
            child->setRawValue(normalizeValue(resolved));
    }

    for (const auto& child : node->rawChildren()) {
        if (!child->isNull())
            resolveVariablesRecursive(child, *inForce, nullptr);
    }
}

} // namespace

// The document starts as the current parent, so nodes at depth 0 become its children. The stream
// is held by reference and must live until parse() returns.
VOVAParser::VOVAParser(const VOVADocumentPtr& doc, std::istream& in)
    : m_doc(doc), m_currentParent(doc), m_in(in)
{}

// Reports the line last taken by getNextLine(); within a text block that is a line of the block,
// not the line of its key.
void VOVAParser::fail(std::string_view error) const
{
    throw VOVAException(m_doc, error, m_currentLine);
}

void VOVAParser::parse()
{
    if (m_in.rdstate() != std::ios::goodbit || !m_in.rdbuf())
        throw VOVAException(m_doc, "cannot read from input stream", -1);

    std::streambuf& stream = *m_in.rdbuf();
    // The length serves only to reserve memory. A stream that cannot seek is read all the same,
    // while one that can must be put back to start, since measuring moved it to the end.
    const auto start = stream.pubseekoff(0, std::ios::cur, std::ios::in);
    const auto end = stream.pubseekoff(0, std::ios::end, std::ios::in);
    if (start != std::streampos(-1) && end != std::streampos(-1)) {
        stream.pubseekpos(start, std::ios::in);
        if (end > start)
            m_text.reserve(static_cast<size_t>(end - start));
    }

    char buffer[64 * 1024];
    while (true) {
        const std::streamsize count = stream.sgetn(buffer, sizeof(buffer));
        if (count <= 0)
            break;
        m_text.append(buffer, static_cast<size_t>(count));
    }

    m_source = std::make_shared<const std::string>(m_doc->source());

    // The last line comes together with m_atEnd, so it must be parsed before the flag is tested.
    // Empty input still gives one empty line, which parseLine() skips.
    do {
        parseLine(getNextLine());
    } while (!m_atEnd);

    resolveVariablesRecursive(m_doc, Scope(), m_doc.get());
}

// The view points into m_text, which must not change once lines are handed out. At the end of the
// text a further call returns an empty line.
std::string_view VOVAParser::getNextLine()
{
    ++m_currentLine;
    const std::string_view text(m_text);
    const size_t end = text.find('\n', m_position);
    std::string_view line;
    if (end == std::string_view::npos) {
        line = text.substr(m_position);
        m_position = text.size();
        m_atEnd = true;
    } else {
        line = text.substr(m_position, end - m_position);
        m_position = end + 1;
    }
    return line;
}

int VOVAParser::getLineDepth(std::string_view line, bool multiline) const
{
    if (trimmed(line).empty())
        return 0;

    const size_t indent = line.find_first_not_of(' ');
    const int depth = static_cast<int>(std::min<size_t>(indent / 2, INT_MAX));
    // Deeper lines of a text block are content, so tabs and odd indents pass: under a node at
    // depth 1, five spaces give depth 2. A line that ends the block obeys the normal rules.
    if (!multiline || m_currentDepth >= depth) {
        if (line[indent] == '\t')
            fail("indentation with tabs are not allowed");
        if (indent % 2 != 0)
            fail("must indent every 2 spaces");
    }
    return depth;
}

void VOVAParser::parseLine(std::string_view line)
{
    // Measured before trimming, so a badly indented comment line fails too, although comments
    // never change the current depth.
    const int depth = getLineDepth(line);

    line = trimmed(line);
    if (line.empty() || line.starts_with("//") || line.starts_with('#'))
        return;

    if (depth == m_currentDepth + 1) {
        if (depth > MAX_DEPTH)
            fail(fmt::format("indentation too deep, at most {} levels are allowed", MAX_DEPTH));
        // Depth grows by one level at a time with one push each, so the stack holds m_currentDepth
        // entries and the pops below cannot empty it too early.
        m_parentStack.push_back(m_currentParent);
        m_currentParent = m_previousNode;
    } else if (depth < m_currentDepth) {
        for (int i = 0; i < m_currentDepth - depth; ++i) {
            m_currentParent = m_parentStack.back();
            m_parentStack.pop_back();
        }
    } else if (depth > m_currentDepth + 1)
        fail("invalid indentation depth, are you indenting correctly?");

    m_currentDepth = depth;
    parseNode(line);
}

// Collects the lines deeper than the current node, then trims the end by marker: "|" leaves
// exactly one newline, "|-" none, and "|+" keeps them all. marker may view the string that
// receives the result, since that string changes only after the return.
std::string VOVAParser::readTextBlock(std::string_view marker)
{
    std::string block;
    // At depth 1 the cut is 4 columns, so a line with six spaces keeps two. Lines with a smaller
    // indent do not reach the substr() below.
    const size_t cut = static_cast<size_t>(m_currentDepth + 1) * 2;
    while (true) {
        const size_t mark = m_position;
        const std::string_view line = getNextLine();
        if (getLineDepth(line, true) > m_currentDepth) {
            block.append(line.substr(cut));
            block += '\n';
        } else if (trimmed(line).empty())
            block += '\n';
        else {
            // The block has ended: the main loop reads this line again.
            m_position = mark;
            // Taking the line may have set the flag, and the main loop would then stop without
            // parsing it.
            m_atEnd = false;
            --m_currentLine;
            break;
        }
        if (m_atEnd)
            break;
    }

    if (marker != "|+") {
        while (!block.empty() && block.back() == '\n')
            block.pop_back();
        if (marker == "|")
            block += '\n';
    }
    return block;
}

void VOVAParser::parseNode(std::string_view data)
{
    // Saved before a text block can advance m_currentLine, so the node refers to the line of its
    // key.
    const int nodeLine = m_currentLine;

    std::string_view text = data;
    while (!text.empty() && (text.back() == '\t' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);

    std::string tag;
    std::string value;
    bool unique = false;

    std::string_view rest;
    if (readQuotedTag(text, tag, rest)) {
        unique = !rest.empty();
        if (unique)
            value = trimmed(rest.substr(1));
        if (value == "|" || value == "|-" || value == "|+")
            value = readTextBlock(value);
    } else if (isUrlKey(text) && text.ends_with(':')) {
        tag = text.substr(0, text.size() - 1);
        unique = true;
    } else {
        size_t separator;
        if (isUrlKey(text)) {
            // Colons of the URL itself (scheme, port) never split the line.
            const size_t from = text.find("://") + 3;
            separator = text.find(": ", from);
            if (separator == std::string_view::npos)
                separator = text.find(":\t", from);
        } else
            separator = text.find(':');

        // A list entry has no tag, and all that follows the dash is its value, colons included: -
        // a: b gives the value a: b.
        if (!text.empty() && text.front() == '-')
            value = trimmed(text.substr(1));
        else if (separator == std::string_view::npos)
            tag = trimmed(text);
        else {
            tag = trimmed(text.substr(0, separator));
            value = trimmed(text.substr(separator + 1));
        }
        unique = separator != std::string_view::npos;

        if (value == "|" || value == "|-" || value == "|+")
            value = readTextBlock(value);
    }

    const auto node = VOVANode::create(std::move(tag), unique);
    node->setSourceLine(m_source, nodeLine);

    if (value == "~")
        node->setNull(true);
    else if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
        const std::string_view items = std::string_view(value).substr(1, value.size() - 2);
        size_t start = 0;
        // Empty items are dropped: [] gives none, and [a,,b] gives a and b. An item of blanks
        // alone is written as an empty string.
        while (start <= items.size()) {
            size_t comma = items.find(',', start);
            if (comma == std::string_view::npos)
                comma = items.size();
            if (comma > start)
                node->writeIn(std::string(trimmed(items.substr(start, comma - start))));
            start = comma + 1;
        }
    } else
        node->setRawValue(std::move(value));

    // The parent is null when the first node of the text is indented, because m_previousNode was
    // still empty when it became the parent.
    if (!m_currentParent)
        fail(fmt::format("orphaned node detected (indentation error?): '{}'", node->tag()));

    m_currentParent->addChild(node);
    m_previousNode = node;
}
