/*
 * Turns HTML text into a tree of HtmlNode under an element tagged "root", and decodes character
 * references. A Parser makes one forward pass: its main loop looks at the byte under the cursor
 * and hands over to a step for text, comment, declaration, end tag or start tag, which moves the
 * cursor past what it consumed. The steps share the cursor and a stack of open elements whose top
 * receives new nodes. Malformed input raises no error; an unterminated construct runs to the end
 * of the input. Nested style and script elements are set aside and placed at the front of the root
 * once the scan is over.
 */
#include "html/htmlparser.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace {

using NameSet = std::unordered_set<std::string_view>;

// Elements without content. They are attached but not put on the stack of open elements; otherwise
// the text after a `<br>` would become its child.
const NameSet kVoid{ "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr" };
// Start tags that end an open "p" without an explicit `</p>`.
const NameSet kPCloseOn{ "address", "article", "aside", "blockquote", "div", "dl", "fieldset", "footer", "form", "h1",
                         "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "main", "nav", "ol", "p", "pre",
                         "section", "table", "ul", "figure", "figcaption", "menu" };

// Elements that keep character data in their own text field instead of in Text children.
const NameSet& textOnlyTags()
{
    static const NameSet kTextOnly{ "script", "style", "title", "textarea", "option" };
    return kTextOnly;
}

bool isHtmlSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isTagChar(char c) { return isAsciiAlnum(c) || c == '-' || c == ':' || c == '_'; }
// Accepts punctuation in attribute names beyond letters and digits. '=', '/', '>', quotes and
// white space are left out, because startTag relies on them to end a name.
bool isAttrChar(char c)
{
    if (isAsciiAlnum(c))
        return true;
    switch (c) {
        case '#': case '(': case ')': case '*': case '-': case '.': case ':': case '[': case ']': case '_': case '@':
            return true;
        default: return false;
    }
}

// Tells whether a start tag implies the end of the innermost open element. In `<li>a<li>b` the
// second "li" closes the first, so they become siblings. Only one level is judged here; startTag
// repeats the question after each pop.
bool closesCurrent(std::string_view current, std::string_view tag)
{
    if (current == "p")
        return kPCloseOn.contains(tag);
    if (current == "li")
        return tag == "li";
    if (current == "dt" || current == "dd")
        return tag == "dt" || tag == "dd";
    if (current == "tr")
        return tag == "tr" || tag == "tbody" || tag == "thead" || tag == "tfoot";
    if (current == "td" || current == "th")
        return tag == "td" || tag == "th";
    if (current == "option")
        return tag == "option" || tag == "optgroup";
    if (current == "optgroup")
        return tag == "optgroup";
    return false;
}

// Appends a code point as one to four UTF-8 bytes; the caller must have checked that it lies
// within 1 to 0x10FFFF. For 0x20AC the third branch gives 0xE0|2, 0x80|2 and 0x80|0x2C, that is E2
// 82 AC.
void appendUtf8(std::string& out, long cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The number a character reference names, read as the C library reads a signed long (leading white
// space, a sign, "0x" before hex digits, anything after the digits ignored); nullopt without digits or
// outside the code points. Reads only up to the first byte that cannot continue the number.
std::optional<long> readCodePoint(std::string_view text, int base)
{
    constexpr long MAX_CODE_POINT = 0x10FFFF;
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r')))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    const auto digitOf = [base](char c) -> int {
        int digit = 99;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            digit = c - 'A' + 10;
        // The 99 set for a byte that is no letter or digit is above either base, so it is turned
        // down here together with digits too large for the base.
        return digit < base ? digit : -1;
    };
    // The prefix is skipped only when a hex digit follows it. Otherwise the "0" is read as the
    // number and the "x" ends it.
    if (base == 16 && pos + 2 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X') &&
        digitOf(text[pos + 2]) >= 0)
        pos += 2;
    long value = 0;
    bool digits = false;
    for (; pos < text.size(); ++pos) {
        const int digit = digitOf(text[pos]);
        if (digit < 0)
            break;
        digits = true;
        // The value stops growing once it is past the limit, while the remaining digits are still
        // consumed. It can reach at most 0x10FFFF * 16 + 15 = 0x10FFFFF, so even a 32-bit long
        // cannot overflow on a very long digit string.
        if (value <= MAX_CODE_POINT)
            value = value * base + digit;
    }
    if (!digits || negative || value > MAX_CODE_POINT)
        return std::nullopt;
    return value;
}

// Holds the state of one parse. The input is only viewed, so its buffer must outlive the parser;
// the nodes get their own copies of the text.
class Parser
{
public:
    explicit Parser(std::string_view input) : m_in(input) {}

    HtmlNodePtr run()
    {
        m_root = HtmlNode::create(HtmlNodeType::Element, "root");
        m_stack.push_back(m_root);
        const size_t n = m_in.size();
        // Every branch must advance m_pos by at least one byte, or this loop would not end.
        while (m_pos < n) {
            const char c = m_in[m_pos];
            if (c != '<') {
                textRun();
                continue;
            }
            // Tested before the declaration branch, since "<!--" also begins with "<!".
            if (n - m_pos >= 4 && m_in.compare(m_pos, 4, "<!--") == 0) {
                comment();
            } else if (n - m_pos >= 3 && m_in[m_pos + 1] == '!') {
                declaration();
            } else if (m_pos + 1 < n && m_in[m_pos + 1] == '/') {
                endTag();
            } else {
                startTag();
            }
        }
        // Elements still open here need no closing work: each was attached to its parent when its
        // start tag was read.
        m_stack.clear();
        // Walked backwards because each insertion goes to the very front. With a then b set aside,
        // b is inserted first and a before it, which leaves a, b and then the other children, in
        // source order.
        for (auto it = m_hoisted.rbegin(); it != m_hoisted.rend(); ++it) {
            const HtmlNodePtr& node = *it;
            node->parent = m_root;
            m_root->children.insert(m_root->children.begin(), node);
            m_root->registerInIndexes(node);
        }
        return m_root;
    }

private:
    // Valid only while the stack holds something: run() pushes the root first, and both popping
    // loops stop at size 1.
    HtmlNode& current() { return *m_stack.back(); }

    void comment()
    {
        const size_t start = m_pos + 4;
        const size_t end = m_in.find("-->", start);
        auto node = HtmlNode::create(HtmlNodeType::Comment);
        node->text = std::string(m_in.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        appendToCurrent(node);
        m_pos = end == std::string_view::npos ? m_in.size() : end + 3;
    }

    void declaration()
    {
        const size_t start = m_pos + 2;
        const size_t end = m_in.find('>', start);
        auto node = HtmlNode::create(HtmlNodeType::Declaration);
        node->text = std::string(m_in.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        appendToCurrent(node);
        m_pos = end == std::string_view::npos ? m_in.size() : end + 1;
    }

    // Reads the longest run of accepted bytes and lower-cases it, so names compare directly with
    // the lower-case tables. The result may be empty, with m_pos unmoved; a caller that loops must
    // then advance by itself.
    std::string readName(bool (*accept)(char))
    {
        const size_t start = m_pos;
        while (m_pos < m_in.size() && accept(m_in[m_pos]))
            ++m_pos;
        return asciiLower(m_in.substr(start, m_pos - start));
    }

    void skipSpace()
    {
        while (m_pos < m_in.size() && isHtmlSpace(m_in[m_pos]))
            ++m_pos;
    }

    void endTag()
    {
        m_pos += 2;
        const std::string name = readName(isTagChar);
        const size_t close = m_in.find('>', m_pos);
        m_pos = close == std::string_view::npos ? m_in.size() : close + 1;
        // Elements left open inside the one being closed are closed with it: with root, div, b on
        // the stack, `</div>` pops b and then div. The size check keeps the root in place.
        while (m_stack.size() > 1) {
            const bool match = m_stack.back()->tag == name;
            m_stack.pop_back();
            if (match)
                break;
        }
    }

    void startTag()
    {
        ++m_pos;
        std::string name = readName(isTagChar);
        // A loop, because one tag can end several levels. With an "option" open inside an
        // "optgroup", a new "optgroup" pops the option first and then the old group.
        while (m_stack.size() > 1 && closesCurrent(current().tag, name))
            m_stack.pop_back();
        auto element = HtmlNode::create(HtmlNodeType::Element, name);

        const size_t n = m_in.size();
        skipSpace();
        // Stops at '>' or at "/>". A '/' followed by anything else is stepped over as a byte that
        // cannot start a name.
        while (m_pos < n && m_in[m_pos] != '>' && !(m_in[m_pos] == '/' && m_pos + 1 < n && m_in[m_pos + 1] == '>')) {
            std::string attr = readName(isAttrChar);
            if (attr.empty()) {
                ++m_pos;
                continue;
            }
            skipSpace();
            // Stays empty for an attribute without '=', which is then stored with an empty value.
            std::string_view raw;
            if (m_pos < n && m_in[m_pos] == '=') {
                ++m_pos;
                skipSpace();
                if (m_pos < n && (m_in[m_pos] == '"' || m_in[m_pos] == '\'')) {
                    const char quote = m_in[m_pos++];
                    const size_t end = m_in.find(quote, m_pos);
                    const size_t stop = end == std::string_view::npos ? n : end;
                    raw = m_in.substr(m_pos, stop - m_pos);
                    m_pos = end == std::string_view::npos ? n : end + 1;
                } else {
                    const size_t start = m_pos;
                    while (m_pos < n && !isHtmlSpace(m_in[m_pos]) && m_in[m_pos] != '/' && m_in[m_pos] != '>')
                        ++m_pos;
                    raw = m_in.substr(start, m_pos - start);
                }
            }
            std::string value = html_entity_decode(raw);
            // Splits the decoded value into class names, skipping runs of white space, so " a  b "
            // gives "a" and "b". This has to happen before the value is moved into the attribute
            // map below.
            if (attr == "class") {
                size_t i = 0;
                while (i < value.size()) {
                    while (i < value.size() && isHtmlSpace(value[i]))
                        ++i;
                    const size_t start = i;
                    while (i < value.size() && !isHtmlSpace(value[i]))
                        ++i;
                    if (i > start)
                        element->classes.emplace_back(value.substr(start, i - start));
                }
            }
            element->attributes[std::move(attr)] = std::move(value);
            skipSpace();
        }
        bool selfClosing = false;
        if (m_pos < n && m_in[m_pos] == '/') {
            selfClosing = true;
            ++m_pos;
        }
        if (m_pos < n && m_in[m_pos] == '>')
            ++m_pos;

        // Either condition makes the element a leaf, so `<div/>` takes no children. A self-closed
        // style or script also ends up here and stays where it was written.
        if (selfClosing || kVoid.contains(name)) {
            appendToCurrent(element);
        } else if (name == "style" || name == "script") {
            // The body is copied raw up to the end tag, so '<' and '&' in it are neither parsed
            // nor decoded. The end tag is consumed here as well, which is why the element is not
            // pushed on the stack.
            const std::string endTagText = "</" + name + ">";
            const size_t end = m_in.find(endTagText, m_pos);
            const size_t stop = end == std::string_view::npos ? n : end;
            element->text = std::string(m_in.substr(m_pos, stop - m_pos));
            m_pos = end == std::string_view::npos ? n : end + endTagText.size();
            if (m_stack.size() == 1)
                appendToCurrent(element);
            else
                m_hoisted.push_back(element);
        } else {
            // Attached before it is pushed: appendToCurrent uses the top of the stack as parent,
            // so the other order would make the element its own child.
            appendToCurrent(element);
            m_stack.push_back(element);
        }
    }

    // Consumes text up to the next '<' and splits it at "{{ }}". "Hi {{ name }}!" becomes a plain
    // "Hi ", an interpolated "name" and a plain "!". Decoding comes after the run is cut, so a '<'
    // written as `&lt;` cannot open a tag.
    void textRun()
    {
        const size_t end = m_in.find('<', m_pos);
        const size_t stop = end == std::string_view::npos ? m_in.size() : end;
        const std::string decoded = html_entity_decode(m_in.substr(m_pos, stop - m_pos));
        m_pos = stop;
        if (decoded.empty())
            return;
        if (textOnlyTags().contains(current().tag)) {
            current().text += decoded;
            return;
        }
        std::string_view rest = decoded;
        while (true) {
            const size_t open = rest.find("{{");
            if (open == std::string_view::npos) {
                addText(rest);
                return;
            }
            if (open > 0)
                addText(rest.substr(0, open));
            const size_t close = rest.find("}}", open + 2);
            // An unclosed "{{" is kept as literal text and joins the plain text before it.
            if (close == std::string_view::npos) {
                addText(rest.substr(open));
                return;
            }
            std::string_view expr = rest.substr(open + 2, close - open - 2);
            // Trims control bytes as well as spaces. The cast keeps UTF-8 bytes above 0x7F from
            // comparing as negative where char is signed.
            while (!expr.empty() && static_cast<unsigned char>(expr.front()) <= 32)
                expr.remove_prefix(1);
            while (!expr.empty() && static_cast<unsigned char>(expr.back()) <= 32)
                expr.remove_suffix(1);
            // A blank expression makes no node, so the plain text on both sides of it merges into
            // one.
            if (!expr.empty()) {
                auto node = HtmlNode::create(HtmlNodeType::Text);
                node->text = std::string(expr);
                node->interpolated = true;
                appendToCurrent(node);
            }
            rest = rest.substr(close + 2);
        }
    }

    // Gives the last child of the current element if plain text can be joined to it, else null.
    // Interpolated nodes are excluded because their text is an expression. The pointer is borrowed
    // from the child list.
    HtmlNode* lastPlainText()
    {
        auto& children = current().children;
        if (children.empty())
            return nullptr;
        HtmlNode* last = children.back().get();
        return last->type == HtmlNodeType::Text && !last->interpolated ? last : nullptr;
    }

    // White space alone extends a preceding plain text but makes no node of its own, so
    // indentation between tags leaves no trace in the tree. A no-break space written as `&#160;`
    // decodes to C2 A0, which does not count as blank here.
    void addText(std::string_view piece)
    {
        if (piece.empty())
            return;
        const bool blank = std::all_of(piece.begin(), piece.end(), isHtmlSpace);
        if (blank) {
            if (HtmlNode* last = lastPlainText())
                last->text += piece;
            return;
        }
        auto node = HtmlNode::create(HtmlNodeType::Text);
        node->text = std::string(piece);
        appendToCurrent(node);
    }

    // Links a node under the innermost open element and lists elements in the root's indexes, so
    // tag, attributes and classes must be filled in beforehand. Plain text following plain text is
    // merged and the passed node dropped; this happens, for example, when a nested style between
    // two texts has been set aside.
    void appendToCurrent(const HtmlNodePtr& node)
    {
        if (node->type == HtmlNodeType::Text && !node->interpolated) {
            if (HtmlNode* last = lastPlainText()) {
                last->text += node->text;
                return;
            }
        }
        node->parent = m_stack.back();
        current().children.push_back(node);
        if (node->isElement())
            m_root->registerInIndexes(node);
    }

    std::string_view m_in;
    size_t m_pos{ 0 };
    HtmlNodePtr m_root;
    // Open elements, with the root at the bottom and the current one at the back.
    std::vector<HtmlNodePtr> m_stack;
    // Nested style and script elements in source order; they have no parent until run() places
    // them.
    std::vector<HtmlNodePtr> m_hoisted;
};

} // namespace

HtmlNodePtr parseHtml(std::string_view text) { return Parser(text).run(); }

// Decodes five named references and numeric ones in a single pass. Output is not scanned again, so
// `&amp;lt;` yields `&lt;` and not '<'. Anything unrecognised stays as written.
std::string html_entity_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    // The next ';' is searched again only once passed, so a run of '&' without one stays linear.
    size_t semi = 0;
    while (i < text.size()) {
        const size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        i = amp;
        // A ';' still ahead of this '&' is reused. In `&a&lt;` the first '&' finds the ';' at 5
        // and fails on the name "a&lt"; the second, at 2, uses the same ';' and decodes "lt",
        // giving "&a<".
        if (semi != std::string_view::npos && semi <= amp)
            semi = text.find(';', amp + 1);
        if (semi == std::string_view::npos) {
            out += '&';
            ++i;
            continue;
        }
        const std::string_view name = text.substr(amp + 1, semi - amp - 1);
        const char* named = nullptr;
        if (name == "amp")
            named = "&";
        else if (name == "lt")
            named = "<";
        else if (name == "gt")
            named = ">";
        else if (name == "quot")
            named = "\"";
        else if (name == "apos")
            named = "'";
        if (named) {
            out += named;
            i = semi + 1;
            continue;
        }
        std::optional<long> number;
        if (name.size() >= 2 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X'))
            number = readCodePoint(name.substr(2), 16);
        else if (!name.empty() && name[0] == '#')
            number = readCodePoint(name.substr(1), 10);
        // Zero is refused, so `&#0;` stays literal and puts no NUL byte in the text.
        if (number && *number >= 1 && *number <= 0x10FFFF) {
            appendUtf8(out, *number);
            i = semi + 1;
            continue;
        }
        // Only the '&' is emitted and the scan resumes right after it, since another reference may
        // start before the ';' that was found.
        out += '&';
        ++i;
    }
    return out;
}
