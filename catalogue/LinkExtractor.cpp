#include "catalogue/LinkExtractor.h"

#include "core/Text.h"

#include <QByteArray>

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane {

namespace {

// Flags of nodes that no start tag of the page wrote: implied, or copies of a
// written element (reconstructed formatting elements, adoption agency clones).
constexpr unsigned kCopyFlags = GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT | GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;
constexpr unsigned kNotWrittenFlags = GUMBO_INSERTION_BY_PARSER | kCopyFlags;

// Past this estimated nesting (browsers stop nesting at a few hundred levels)
// scope boundaries are put in every kBoundarySpacing start tags; see
// PlaceScopeBoundaries.
constexpr int kDeepNesting = 1024;
constexpr int kBoundarySpacing = 256;
constexpr std::string_view kBoundaryTag = "<object>";

void* allocate(void*, size_t size)
{
    return std::malloc(size);
}

void deallocate(void*, void* block)
{
    std::free(block);
}

// Our own allocator pair: releasing a flattened tree (below) hands gumbo a
// children array we allocated, so both sides must agree on malloc and free.
// Errors are not recorded: each would copy the whole stack of open elements.
const GumboOptions& parseOptions()
{
    static const GumboOptions options = [] {
        GumboOptions o = kGumboDefaultOptions;
        o.allocator = allocate;
        o.deallocator = deallocate;
        o.userdata = nullptr;
        o.max_errors = 0;
        return o;
    }();
    return options;
}

GumboVector* childrenOf(GumboNode* node)
{
    switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
        return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: // its children are the template's contents
        return &node->v.element.children;
    default:
        return nullptr;
    }
}

// Pre-order over every node below root, with an explicit stack.
template <typename Visit>
void forEachNodeBelow(GumboNode* root, Visit&& visit)
{
    std::vector<std::pair<GumboVector*, unsigned>> stack;
    stack.emplace_back(childrenOf(root), 0u);
    while (!stack.empty()) {
        auto& [children, next] = stack.back();
        if (next >= children->length) {
            stack.pop_back();
            continue;
        }
        GumboNode* node = static_cast<GumboNode*>(children->data[next++]);
        visit(node);
        if (GumboVector* inner = childrenOf(node); inner != nullptr && inner->length > 0)
            stack.emplace_back(inner, 0u);
    }
}

// gumbo frees a tree recursively, one stack frame per level: a page nested a
// few hundred thousand levels deep would overflow the stack. Every node is
// made a direct child of the document first, so the release is one level deep.
bool flattenForRelease(GumboOutput* output)
{
    try {
        std::vector<GumboNode*> nodes;
        forEachNodeBelow(output->document, [&](GumboNode* node) { nodes.push_back(node); });
        void** flat = static_cast<void**>(std::malloc(std::max<size_t>(nodes.size(), 1) * sizeof(void*)));
        if (flat == nullptr)
            return false;
        for (size_t i = 0; i < nodes.size(); ++i) {
            flat[i] = nodes[i];
            if (GumboVector* children = childrenOf(nodes[i]))
                children->length = 0; // the array itself is still freed with its node
        }
        GumboVector& top = output->document->v.document.children;
        std::free(top.data);
        top.data = flat;
        top.length = static_cast<unsigned>(nodes.size());
        top.capacity = top.length;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

struct GumboOutputDeleter {
    void operator()(GumboOutput* output) const
    {
        // Without memory to flatten, the plain release still serves any page
        // of ordinary depth.
        flattenForRelease(output);
        gumbo_destroy_output(&parseOptions(), output);
    }
};
using GumboOutputPtr = std::unique_ptr<GumboOutput, GumboOutputDeleter>;

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that no end tag closes, or that the tree builder closes by itself:
// they do not add to the estimated depth.
bool addsNoDepth(std::string_view name)
{
    return isOneOf(name, { "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
                           "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr", "p",
                           "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "thead", "tbody", "tfoot",
                           "colgroup", "caption", "rb", "rt", "rtc", "rp", "html", "head", "body" });
}

// Elements whose content is text up to their end tag.
bool hasTextContent(std::string_view name)
{
    return isOneOf(name, { "script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes" });
}

// Elements whose tree-building rules a boundary could disturb.
bool rulesOutBoundaries(std::string_view name)
{
    return isOneOf(name, { "frameset", "svg", "math", "template", "plaintext" });
}

size_t findIgnoreCase(const QByteArray& text, std::string_view needle, size_t from)
{
    const size_t size = static_cast<size_t>(text.size());
    for (size_t i = from; i + needle.size() <= size; ++i) {
        size_t k = 0;
        while (k < needle.size() && text::lowerAscii(text[static_cast<qsizetype>(i + k)]) == needle[k])
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string::npos;
}

// gumbo's tree builder runs its scope checks over the whole stack of open
// elements: on a page nested a hundred thousand levels deep every start tag
// costs a walk over all of them. An <object> is a scope boundary, so one every
// few hundred start tags keeps those walks short. This only reshapes the tree
// of pages far deeper than any browser nests; it changes which start tags
// open elements and what their attributes hold only if a boundary lands in the
// wrong place, which the caller checks (every boundary must have become an
// element of its own). The scan is a rough tokenizer: comments, tags with
// quoted attribute values and text-content elements. Returns the offsets of the
// boundaries in the returned text, none when the page is not that deep.
std::pair<QByteArray, std::vector<size_t>> placeScopeBoundaries(const QByteArray& page)
{
    std::vector<size_t> sourceOffsets;
    const size_t size = static_cast<size_t>(page.size());
    auto at = [&](size_t i) { return i < size ? page[static_cast<qsizetype>(i)] : '\0'; };
    int depth = 0;
    int tagsSinceBoundary = 0;
    bool deep = false;
    size_t i = 0;
    while (i < size) {
        if (at(i) != '<') {
            ++i;
            continue;
        }
        const bool endTag = at(i + 1) == '/';
        const size_t nameStart = i + (endTag ? 2 : 1);
        if (!text::isAsciiAlpha(at(nameStart))) {
            size_t end = std::string::npos;
            if (at(i + 1) == '!' && at(i + 2) == '-' && at(i + 3) == '-') {
                if (at(i + 4) == '>')
                    end = i + 5;
                else if (at(i + 4) == '-' && at(i + 5) == '>')
                    end = i + 6;
                else if (const size_t close = page.indexOf("-->", static_cast<qsizetype>(i + 4)); close != size_t(-1))
                    end = close + 3;
                else
                    return {};
            } else if (at(i + 1) == '!' || at(i + 1) == '?' || endTag) {
                const qsizetype close = page.indexOf('>', static_cast<qsizetype>(i + 1));
                if (close < 0)
                    return {};
                end = static_cast<size_t>(close) + 1;
            } else {
                end = i + 1; // a "<" of text
            }
            i = end;
            continue;
        }
        std::string name;
        size_t j = nameStart;
        while (j < size && !text::isAsciiWhitespace(at(j)) && at(j) != '/' && at(j) != '>')
            name += text::lowerAscii(at(j++));
        if (!endTag && rulesOutBoundaries(name))
            return {};
        // Attributes up to the tag's end; a quote only opens a value after "=".
        while (j < size && at(j) != '>') {
            if (at(j) == '=') {
                ++j;
                while (j < size && text::isAsciiWhitespace(at(j)))
                    ++j;
                if (at(j) == '"' || at(j) == '\'') {
                    const qsizetype close = page.indexOf(at(j), static_cast<qsizetype>(j + 1));
                    if (close < 0)
                        return {};
                    j = static_cast<size_t>(close) + 1;
                }
                continue;
            }
            ++j;
        }
        if (j >= size)
            return {};
        if (endTag) {
            if (!addsNoDepth(name) && depth > 0)
                --depth;
            i = j + 1;
            continue;
        }
        if (deep && ++tagsSinceBoundary >= kBoundarySpacing) {
            sourceOffsets.push_back(i);
            tagsSinceBoundary = 0;
        }
        if (!addsNoDepth(name) && ++depth >= kDeepNesting)
            deep = true; // and stays so: the boundaries keep end tags from reaching below them
        i = j + 1;
        if (hasTextContent(name)) {
            const size_t close = findIgnoreCase(page, "</" + name, i);
            if (close == std::string::npos)
                return {};
            i = close;
        }
    }
    if (sourceOffsets.empty())
        return {};
    QByteArray text;
    text.reserve(page.size() + static_cast<qsizetype>(sourceOffsets.size() * kBoundaryTag.size()));
    std::vector<size_t> offsets;
    size_t copied = 0;
    for (const size_t offset : sourceOffsets) {
        text.append(page.constData() + copied, static_cast<qsizetype>(offset - copied));
        offsets.push_back(static_cast<size_t>(text.size()));
        text.append(kBoundaryTag.data(), static_cast<qsizetype>(kBoundaryTag.size()));
        copied = offset;
    }
    text.append(page.constData() + copied, static_cast<qsizetype>(size - copied));
    return { text, offsets };
}

// A parsed page. The output points into text, so it is released first.
struct ParsedPage {
    QByteArray text;
    std::vector<size_t> boundaries; // offsets in text of the tags PlaceScopeBoundaries put in
    GumboOutputPtr output;
    std::vector<const GumboNode*> elements; // document order, copies and boundaries left out
};

size_t startOffset(const ParsedPage& page, const GumboNode* node)
{
    return static_cast<size_t>(node->v.element.original_tag.data - page.text.constData());
}

bool isWritten(const GumboNode* node)
{
    return (node->parse_flags & kNotWrittenFlags) == 0 && node->v.element.original_tag.length > 0;
}

bool isAnchor(const GumboNode* node)
{
    const GumboElement& element = node->v.element;
    return element.tag == GUMBO_TAG_A
        && (element.tag_namespace == GUMBO_NAMESPACE_HTML || element.tag_namespace == GUMBO_NAMESPACE_SVG);
}

// Parses text and lists its elements; false when a boundary did not become an
// element of its own (the page must then be read without them).
bool parse(ParsedPage& page)
{
    page.output.reset(gumbo_parse_with_options(&parseOptions(), page.text.constData(),
                                               static_cast<size_t>(page.text.size())));
    if (!page.output)
        throw std::bad_alloc();
    size_t boundariesFound = 0;
    forEachNodeBelow(page.output->document, [&](GumboNode* node) {
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            return;
        if (node->parse_flags & kCopyFlags)
            return; // a written element again; it counts once, where it was written
        if (!page.boundaries.empty() && isWritten(node)
            && std::binary_search(page.boundaries.begin(), page.boundaries.end(), startOffset(page, node))) {
            if (node->v.element.tag == GUMBO_TAG_OBJECT && node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML)
                ++boundariesFound;
            return;
        }
        page.elements.push_back(node);
    });
    return boundariesFound == page.boundaries.size();
}

ParsedPage parsePage(const QString& pageText)
{
    // The full length goes to the parser, so a NUL does not end the page; the
    // tokenizer itself deals with it as a browser does.
    const QByteArray utf8 = pageText.toUtf8();
    auto [deepText, boundaries] = placeScopeBoundaries(utf8);
    if (!boundaries.empty()) {
        ParsedPage page;
        page.text = std::move(deepText);
        page.boundaries = std::move(boundaries);
        if (parse(page))
            return page;
    }
    ParsedPage page;
    page.text = utf8;
    parse(page);
    return page;
}

QString tagName(const GumboNode* node)
{
    const GumboElement& element = node->v.element;
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return text::upperAscii(QString::fromLatin1(gumbo_normalized_tagname(element.tag)));
    // An unknown element bears the name as written (only written tags make them).
    GumboStringPiece name = element.original_tag;
    gumbo_tag_from_original_text(&name);
    QString text = QString::fromUtf8(name.data, static_cast<qsizetype>(name.length));
    text.replace(QChar(0), QChar(QChar::ReplacementCharacter)); // as the tokenizer reads a NUL in a name
    return text::upperAscii(text);
}

// The href attribute; on an SVG anchor the older xlink:href serves when there is none.
std::optional<QString> href(const GumboNode* node)
{
    const GumboVector& attributes = node->v.element.attributes;
    const GumboAttribute* xlink = nullptr;
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
        if (std::strcmp(attribute->name, "href") != 0)
            continue;
        if (attribute->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE)
            return QString::fromUtf8(attribute->value);
        if (attribute->attr_namespace == GUMBO_ATTR_NAMESPACE_XLINK && xlink == nullptr)
            xlink = attribute;
    }
    if (xlink != nullptr && node->v.element.tag_namespace == GUMBO_NAMESPACE_SVG)
        return QString::fromUtf8(xlink->value);
    return std::nullopt;
}

} // namespace

QString joinPageLines(const QStringList& lines)
{
    QString text;
    for (const QString& line : lines) {
        text += line;
        text += QLatin1String("\r\n");
    }
    return text;
}

QStringList splitPageLines(const QString& text)
{
    QStringList lines;
    const qsizetype size = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < size) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            ++i;
            if (c == QLatin1Char('\r') && i < size && text[i] == QLatin1Char('\n'))
                ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < size)
        lines.append(text.mid(start));
    return lines;
}

void walkPageElements(const QString& pageText, const std::function<void(const PageElement&)>& visit)
{
    if (pageText.isEmpty())
        return; // no text, no document (the tree builder would imply html, head and body)
    const ParsedPage page = parsePage(pageText);

    // The tree builder moves an anchor out of a table to before it; the
    // anchors keep the order of their tags in the text, each taking the next
    // anchor's place in the walk.
    std::vector<const GumboNode*> anchors;
    for (const GumboNode* node : page.elements) {
        if (isAnchor(node) && isWritten(node))
            anchors.push_back(node);
    }
    std::stable_sort(anchors.begin(), anchors.end(), [&](const GumboNode* a, const GumboNode* b) {
        return startOffset(page, a) < startOffset(page, b);
    });

    auto nextAnchor = anchors.begin();
    for (const GumboNode* node : page.elements) {
        PageElement element;
        if (isAnchor(node) && isWritten(node)) {
            const GumboNode* anchor = *nextAnchor++;
            element.tagName = tagName(anchor);
            element.href = href(anchor);
        } else {
            element.tagName = tagName(node);
        }
        visit(element);
    }
}

} // namespace sorvane
