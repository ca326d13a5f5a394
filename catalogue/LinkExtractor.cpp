#include "catalogue/LinkExtractor.h"

#include "core/Text.h"

#include <QByteArray>

#include <gumbo.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>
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
// A deep page whose boundaries do not hold is still read as it is up to this
// nesting: its scope checks then cross at most this many elements.
constexpr std::size_t kUnguardedNesting = 2 * kDeepNesting;
// No formatting element is opened deeper than this: every token after one
// costs a search of the stack of open elements up to it.
constexpr int kDeepestFormatting = 4 * kDeepNesting;

// The parser's memory for a page at most: a multiple of its size, an
// allowance for every node its markup can write (one "<" writes at most an
// element and a text), and a constant for the document's own few nodes. A
// node of gumbo's takes about 200 bytes; a page of short tags ("x<br>") needs
// the allowance, a formatting-element bomb (open formatting elements copied
// again into every later block) passes it soon.
constexpr std::size_t kParserBytesPerPageByte = 32;
constexpr std::size_t kParserBytesPerTag = 320;
constexpr std::size_t kParserBaseBytes = 1 << 20;

// The parser's memory for one page. Small blocks (gumbo's nodes, attributes
// and short strings: most of a tree) come from slabs of one size class each,
// with no header of their own; larger ones from malloc, listed. Every byte
// held is counted, so that a parse that would pass its budget can be abandoned
// (a jump out of the allocator, over the parser's C frames only) and all it
// held freed at once.
class ParseBudget {
public:
    explicit ParseBudget(std::size_t limit)
        : limit_(limit)
    {
        options_ = kGumboDefaultOptions;
        options_.allocator = [](void* budget, size_t size) { return static_cast<ParseBudget*>(budget)->allocate(size); };
        options_.deallocator = [](void* budget, void* block) { static_cast<ParseBudget*>(budget)->release(block); };
        options_.userdata = this;
        // Errors are not recorded: each would copy the whole stack of open elements.
        options_.max_errors = 0;
    }
    ~ParseBudget() { releaseAll(); }
    ParseBudget(const ParseBudget&) = delete;
    ParseBudget& operator=(const ParseBudget&) = delete;

    const GumboOptions& options() const { return options_; }
    std::size_t peak() const { return peak_; }

    // While a parse runs: where a block past the budget (or one the system
    // cannot give) jumps to.
    void armEscape(std::jmp_buf* escape) { escape_ = escape; }

    void* allocate(std::size_t size)
    {
        const std::size_t sizeClass = (std::max<std::size_t>(size, 1) + kGrain - 1) / kGrain;
        if (sizeClass < kClasses) {
            if (FreeBlock* block = freeBlocks_[sizeClass]) {
                freeBlocks_[sizeClass] = block->next;
                return block;
            }
            Carving& carving = carving_[sizeClass];
            const std::size_t bytes = sizeClass * kGrain;
            if (carving.next == nullptr || carving.next + bytes > carving.end) {
                char* slab = newSlab(sizeClass);
                if (slab == nullptr)
                    return nullptr;
                carving.next = slab + kSlabHeader;
                carving.end = slab + kSlabBytes;
            }
            void* block = carving.next;
            carving.next += bytes;
            return block;
        }
        if (!afford(sizeof(Large) + size))
            return nullptr;
        void* raw = std::malloc(sizeof(Large) + size);
        if (raw == nullptr)
            return failed();
        auto* large = static_cast<Large*>(raw);
        large->size = sizeof(Large) + size;
        large->prev = nullptr;
        large->next = large_;
        if (large_ != nullptr)
            large_->prev = large;
        large_ = large;
        add(large->size);
        return large + 1;
    }

    void release(void* pointer)
    {
        if (pointer == nullptr)
            return;
        const auto address = reinterpret_cast<std::uintptr_t>(pointer);
        const std::uintptr_t slab = address & ~static_cast<std::uintptr_t>(kSlabBytes - 1);
        if (slabs_.count(slab) != 0) {
            const std::size_t sizeClass = reinterpret_cast<const SlabHeader*>(slab)->sizeClass;
            auto* block = static_cast<FreeBlock*>(pointer);
            block->next = freeBlocks_[sizeClass];
            freeBlocks_[sizeClass] = block;
            return;
        }
        Large* large = static_cast<Large*>(pointer) - 1;
        if (large->prev != nullptr)
            large->prev->next = large->next;
        else
            large_ = large->next;
        if (large->next != nullptr)
            large->next->prev = large->prev;
        live_ -= large->size;
        std::free(large);
    }

    // Everything still held: what an abandoned parse left, or the tree's remains.
    void releaseAll()
    {
        for (const auto& [region, bytes] : regions_)
            ::munmap(region, bytes);
        regions_.clear();
        slabs_.clear();
        regionNext_ = regionEnd_ = nullptr;
        regionBytes_ = kFirstRegionBytes;
        while (large_ != nullptr) {
            Large* large = large_;
            large_ = large->next;
            std::free(large);
        }
        freeBlocks_.fill(nullptr);
        carving_.fill(Carving {});
        live_ = 0;
    }

private:
    // gumbo's blocks need no more than a pointer's alignment; most are a few
    // bytes (short strings, the one-slot arrays of child lists).
    static constexpr std::size_t kGrain = alignof(void*);
    static constexpr std::size_t kClasses = 256 / kGrain + 1; // blocks up to 256 bytes come from slabs
    static constexpr std::size_t kSlabBytes = 16 * 1024;
    static constexpr std::size_t kSlabHeader = sizeof(std::size_t);
    static constexpr std::size_t kFirstRegionBytes = 64 * 1024;
    static constexpr std::size_t kMaxRegionBytes = 256 * 1024;
    struct SlabHeader {
        std::size_t sizeClass;
    };
    struct FreeBlock {
        FreeBlock* next;
    };
    struct Carving {
        char* next = nullptr;
        char* end = nullptr;
    };
    struct alignas(16) Large {
        std::size_t size; // with this header
        Large* prev;
        Large* next;
    };

    // False, or a jump, when bytes more would pass the budget.
    bool afford(std::size_t bytes)
    {
        if (escape_ != nullptr && live_ + bytes > limit_)
            std::longjmp(*escape_, 1);
        return true;
    }
    void* failed()
    {
        if (escape_ != nullptr)
            std::longjmp(*escape_, 1);
        return nullptr;
    }
    void add(std::size_t bytes)
    {
        live_ += bytes;
        peak_ = std::max(peak_, live_);
    }

    // A slab of the current region, or of a new one (regions grow to
    // kMaxRegionBytes; mapped whole, so that no alignment wastes memory).
    char* newSlab(std::size_t sizeClass)
    {
        if (regionNext_ == regionEnd_) {
            const std::size_t bytes = regionBytes_;
            if (!afford(bytes))
                return nullptr;
            char* region = mapRegion(bytes);
            if (region == nullptr)
                return static_cast<char*>(failed());
            bool listed = true;
            try {
                regions_.emplace_back(region, bytes);
                slabs_.reserve(slabs_.size() + bytes / kSlabBytes);
            } catch (const std::bad_alloc&) {
                listed = false; // the jump is made outside the handler
            }
            if (!listed) {
                ::munmap(region, bytes);
                return static_cast<char*>(failed());
            }
            add(bytes);
            regionNext_ = region;
            regionEnd_ = region + bytes;
            regionBytes_ = std::min(regionBytes_ * 2, kMaxRegionBytes);
        }
        char* slab = regionNext_;
        regionNext_ += kSlabBytes;
        slabs_.insert(reinterpret_cast<std::uintptr_t>(slab)); // reserved above: does not allocate
        reinterpret_cast<SlabHeader*>(slab)->sizeClass = sizeClass;
        return slab;
    }

    // bytes of fresh memory aligned to kSlabBytes, or null.
    static char* mapRegion(std::size_t bytes)
    {
        const std::size_t mapped = bytes + kSlabBytes;
        void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            return nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t aligned = (start + kSlabBytes - 1) & ~static_cast<std::uintptr_t>(kSlabBytes - 1);
        if (aligned > start)
            ::munmap(raw, aligned - start);
        const std::uintptr_t tail = aligned + bytes;
        if (start + mapped > tail)
            ::munmap(reinterpret_cast<void*>(tail), start + mapped - tail);
        return reinterpret_cast<char*>(aligned);
    }

    GumboOptions options_;
    std::size_t limit_;
    std::size_t live_ = 0;
    std::size_t peak_ = 0;
    std::vector<std::pair<char*, std::size_t>> regions_;
    char* regionNext_ = nullptr;
    char* regionEnd_ = nullptr;
    std::size_t regionBytes_ = kFirstRegionBytes;
    std::unordered_set<std::uintptr_t> slabs_;
    std::array<FreeBlock*, kClasses> freeBlocks_ {};
    std::array<Carving, kClasses> carving_ {};
    Large* large_ = nullptr;
    std::jmp_buf* escape_ = nullptr;
};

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

// Every block of the tree belongs to the budget, so the tree goes with it at
// once: gumbo's own release would walk it recursively (a page nested a few
// hundred thousand levels deep would overflow the stack) and block by block.
struct GumboOutputDeleter {
    ParseBudget* budget = nullptr;
    void operator()(GumboOutput*) const { budget->releaseAll(); }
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

// Start tags that leave foreign content (svg, math) for HTML content again.
bool breaksOutOfForeignContent(std::string_view name)
{
    return isOneOf(name, { "b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em",
                           "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing",
                           "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong",
                           "strike", "sub", "sup", "table", "tt", "u", "ul", "var", "font" });
}

// Formatting elements that a start tag of their own name does not close.
// gumbo looks for the last of them in the stack of open elements, from its
// bottom, before every later token: one opened deep in a page makes every
// token after it cost the page's depth.
bool isNestingFormattingElement(std::string_view name)
{
    return isOneOf(name, { "b", "big", "code", "em", "font", "i", "s", "small", "strike", "strong", "tt", "u" });
}

bool opensForeignContent(std::string_view name)
{
    return name == "svg" || name == "math";
}

// Past these the rest of the page is read as text or as a frameset: no
// boundary is put in after them.
bool endsTheScan(std::string_view name)
{
    return isOneOf(name, { "plaintext", "frameset" });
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
// quoted attribute values, text-content elements and foreign content (where
// no boundary goes). Whatever the scan cannot follow to its end (an unclosed
// comment, quote or text-content element) is the rest of the page as the
// parser reads it too, so the boundaries found before it stay. Returns the
// offsets in page before which a boundary goes, none when the page is not
// that deep. Throws PageUnreadable for a page that opens a formatting element
// deeper than kDeepestFormatting, which no boundary makes cheap.
std::vector<size_t> findBoundaryPlaces(const QByteArray& page)
{
    std::vector<size_t> places;
    const size_t size = static_cast<size_t>(page.size());
    auto at = [&](size_t i) { return i < size ? page[static_cast<qsizetype>(i)] : '\0'; };
    int depth = 0;
    int foreignDepth = 0; // open svg and math elements
    bool anchorOpen = false;
    bool nobrOpen = false;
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
                    return places;
            } else if (at(i + 1) == '!' || at(i + 1) == '?' || endTag) {
                const qsizetype close = page.indexOf('>', static_cast<qsizetype>(i + 1));
                if (close < 0)
                    return places;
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
        if (!endTag && endsTheScan(name))
            return places;
        // Attributes up to the tag's end; a quote only opens a value after "=".
        while (j < size && at(j) != '>') {
            if (at(j) == '=') {
                ++j;
                while (j < size && text::isAsciiWhitespace(at(j)))
                    ++j;
                if (at(j) == '"' || at(j) == '\'') {
                    const qsizetype close = page.indexOf(at(j), static_cast<qsizetype>(j + 1));
                    if (close < 0)
                        return places;
                    j = static_cast<size_t>(close) + 1;
                }
                continue;
            }
            ++j;
        }
        if (j >= size)
            return places;
        const bool selfClosing = at(j - 1) == '/';
        if (endTag) {
            if (name == "a")
                anchorOpen = false;
            else if (name == "nobr")
                nobrOpen = false;
            if (foreignDepth > 0 && opensForeignContent(name))
                --foreignDepth;
            else if (foreignDepth > 0 && (name == "br" || name == "p"))
                foreignDepth = 0;
            if (!addsNoDepth(name) && depth > 0)
                --depth;
            i = j + 1;
            continue;
        }
        if (foreignDepth > 0 && breaksOutOfForeignContent(name))
            foreignDepth = 0;
        if (foreignDepth == 0 && depth > kDeepestFormatting && isNestingFormattingElement(name))
            throw PageUnreadable(QStringLiteral("the page opens a formatting element %1 levels deep").arg(depth), {});
        // A second anchor (or nobr) closes the first.
        const bool closesItsLike = (name == "a" && anchorOpen) || (name == "nobr" && nobrOpen);
        if (name == "a")
            anchorOpen = true;
        else if (name == "nobr")
            nobrOpen = true;
        if (deep && foreignDepth == 0 && ++tagsSinceBoundary >= kBoundarySpacing) {
            places.push_back(i);
            tagsSinceBoundary = 0;
        }
        const bool opensNothing = selfClosing && (foreignDepth > 0 || opensForeignContent(name));
        if (opensForeignContent(name) && !selfClosing)
            ++foreignDepth;
        if (!opensNothing && !closesItsLike && !addsNoDepth(name) && ++depth >= kDeepNesting)
            deep = true; // and stays so: the boundaries keep end tags from reaching below them
        i = j + 1;
        if (foreignDepth == 0 && hasTextContent(name)) {
            const size_t close = findIgnoreCase(page, "</" + name, i);
            if (close == std::string::npos)
                return places;
            i = close;
        }
    }
    return places;
}

// page with a boundary before each of places; offsets receives where each stands in the text.
QByteArray withBoundaries(const QByteArray& page, const std::vector<size_t>& places, std::vector<size_t>& offsets)
{
    QByteArray text;
    text.reserve(page.size() + static_cast<qsizetype>(places.size() * kBoundaryTag.size()));
    offsets.clear();
    size_t copied = 0;
    for (const size_t place : places) {
        text.append(page.constData() + copied, static_cast<qsizetype>(place - copied));
        offsets.push_back(static_cast<size_t>(text.size()));
        text.append(kBoundaryTag.data(), static_cast<qsizetype>(kBoundaryTag.size()));
        copied = place;
    }
    text.append(page.constData() + copied, static_cast<qsizetype>(static_cast<size_t>(page.size()) - copied));
    return text;
}

std::size_t parseBudgetFor(const QByteArray& page)
{
    const auto tags = static_cast<std::size_t>(page.count('<'));
    return kParserBytesPerPageByte * static_cast<std::size_t>(page.size()) + kParserBytesPerTag * tags
        + kParserBaseBytes;
}

// A parsed page. The output points into text and its blocks belong to the
// budget, so it is released first.
struct ParsedPage {
    explicit ParsedPage(std::size_t budgetBytes)
        : budget(std::make_unique<ParseBudget>(budgetBytes))
    {
    }
    QByteArray text;
    std::vector<size_t> boundaries; // offsets in text of the boundaries put in
    std::unique_ptr<ParseBudget> budget;
    GumboOutputPtr output;
    std::size_t elements = 0;                // listed: copies and boundaries left out
    std::vector<const GumboNode*> anchors;   // the listed anchors that a tag of the page wrote, in tree order
    std::size_t deepest = 0;           // levels of the tree
    std::size_t longestScopeWalk = 0;  // open elements between one and its nearest scope boundary, at most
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

// The elements at which the tree builder's scope checks stop.
bool isScopeBoundary(const GumboNode* node)
{
    const GumboElement& element = node->v.element;
    switch (element.tag_namespace) {
    case GUMBO_NAMESPACE_HTML:
        return isOneOf(gumbo_normalized_tagname(element.tag),
                       { "applet", "caption", "html", "table", "td", "th", "marquee", "object", "template" });
    case GUMBO_NAMESPACE_MATHML:
        return isOneOf(gumbo_normalized_tagname(element.tag), { "mi", "mo", "mn", "ms", "mtext", "annotation-xml" });
    case GUMBO_NAMESPACE_SVG:
        return isOneOf(gumbo_normalized_tagname(element.tag), { "foreignobject", "desc", "title" });
    }
    return false;
}

// The text parsed within the page's budget, or nothing when it would take more.
// Only C frames lie between the jump and this function.
bool runParser(ParsedPage& page)
{
    ParseBudget* const budget = page.budget.get();
    std::jmp_buf escape;
    budget->armEscape(&escape);
    if (setjmp(escape) != 0) {
        budget->armEscape(nullptr);
        budget->releaseAll();
        return false;
    }
    GumboOutput* const output
        = gumbo_parse_with_options(&budget->options(), page.text.constData(), static_cast<size_t>(page.text.size()));
    budget->armEscape(nullptr);
    page.output = GumboOutputPtr(output, GumboOutputDeleter { budget });
    return true;
}

enum class ParseResult { Read, BoundariesMoved, OverBudget };

// Whether a node is one of the page's elements as they are visited: not a
// copy of a written element and not a boundary put in; boundary receives the
// index of the boundary the node is.
bool isListed(const ParsedPage& page, const GumboNode* node, std::optional<size_t>& boundary)
{
    boundary.reset();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
        return false;
    if (node->parse_flags & kCopyFlags)
        return false; // a written element again; it counts once, where it was written
    if (!page.boundaries.empty() && isWritten(node)) {
        const auto found = std::lower_bound(page.boundaries.begin(), page.boundaries.end(), startOffset(page, node));
        if (found != page.boundaries.end() && *found == startOffset(page, node)) {
            boundary = static_cast<size_t>(found - page.boundaries.begin());
            return false;
        }
    }
    return true;
}

// Parses text and counts its elements; BoundariesMoved when a boundary did not
// become an element of its own (held lists those that did, by their index).
// The elements themselves are walked again when they are visited: a list of
// them would cost as much again as the anchors of a page of links.
ParseResult parse(ParsedPage& page, std::vector<size_t>& held)
{
    if (!runParser(page))
        return ParseResult::OverBudget;
    if (!page.output)
        throw std::bad_alloc();
    held.clear();
    struct Level {
        GumboVector* children;
        unsigned next;
        std::size_t run;
    };
    std::vector<Level> stack;
    stack.push_back({ childrenOf(page.output->document), 0u, 0 });
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next >= level.children->length) {
            stack.pop_back();
            continue;
        }
        GumboNode* node = static_cast<GumboNode*>(level.children->data[level.next++]);
        const std::size_t parentRun = level.run;
        GumboVector* inner = childrenOf(node);
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            const std::size_t run = isScopeBoundary(node) ? 0 : parentRun + 1;
            page.longestScopeWalk = std::max(page.longestScopeWalk, run);
            if (inner != nullptr && inner->length > 0) {
                stack.push_back({ inner, 0u, run });
                page.deepest = std::max(page.deepest, stack.size() - 1);
            }
            std::optional<size_t> boundary;
            if (!isListed(page, node, boundary)) {
                if (boundary && node->v.element.tag == GUMBO_TAG_OBJECT
                    && node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML)
                    held.push_back(*boundary);
                continue;
            }
            ++page.elements;
            if (isAnchor(node) && isWritten(node))
                page.anchors.push_back(node);
        } else if (inner != nullptr && inner->length > 0) {
            stack.push_back({ inner, 0u, parentRun });
        }
    }
    return held.size() == page.boundaries.size() ? ParseResult::Read : ParseResult::BoundariesMoved;
}

[[noreturn]] void overBudget(const PageCost& cost, std::size_t budget)
{
    throw PageUnreadable(
        QStringLiteral("the page of %1 bytes needs more than %2 bytes to read").arg(cost.pageBytes).arg(budget), cost);
}

ParsedPage parsePage(QByteArray utf8, PageCost& cost)
{
    const std::size_t pageBytes = static_cast<size_t>(utf8.size());
    const std::size_t budget = parseBudgetFor(utf8);
    cost.pageBytes = pageBytes;
    std::vector<size_t> held;
    std::vector<size_t> places;
    try {
        places = findBoundaryPlaces(utf8);
    } catch (const PageUnreadable& e) {
        throw PageUnreadable(QString::fromStdString(e.what()), cost);
    }
    std::size_t deepest = 0;
    const bool guarded = !places.empty();
    // A boundary that landed where the scan did not foresee is left out and
    // the page read again once, with the boundaries that held.
    for (int attempt = 0; attempt < 2 && !places.empty(); ++attempt) {
        ParsedPage page(budget);
        page.text = withBoundaries(utf8, places, page.boundaries);
        const ParseResult result = parse(page, held);
        cost.peakBytes = std::max(cost.peakBytes, page.budget->peak());
        if (result == ParseResult::OverBudget)
            overBudget(cost, budget);
        if (result == ParseResult::Read) {
            cost.guarded = true;
            return page;
        }
        deepest = std::max(deepest, page.deepest);
        std::vector<size_t> kept;
        for (const size_t index : held)
            kept.push_back(places[index]);
        places = std::move(kept);
    }
    // Read as it is only when its nesting leaves the scope checks short.
    if (guarded && deepest > kUnguardedNesting)
        throw PageUnreadable(QStringLiteral("the page nests %1 levels deep").arg(deepest), cost);
    ParsedPage page(budget);
    page.text = std::move(utf8);
    const ParseResult result = parse(page, held);
    cost.peakBytes = std::max(cost.peakBytes, page.budget->peak());
    if (result == ParseResult::OverBudget)
        overBudget(cost, budget);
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

QByteArray pageUtf8(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return utf8;
    // Every line break becomes CR LF in place where it is one already, else
    // into a second buffer only when the page has bare ones.
    qsizetype bare = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= utf8.size() || utf8[i + 1] != '\n')))
            ++bare;
        else if (c == '\r')
            ++i;
    }
    const char last = utf8[utf8.size() - 1];
    const bool endsLine = last == '\n' || last == '\r';
    if (bare == 0 && endsLine) {
        // The conversion reserves for three bytes a character; the parse keeps this copy.
        utf8.squeeze();
        return utf8;
    }
    QByteArray joined;
    joined.reserve(utf8.size() + bare + 2);
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '\r' || c == '\n') {
            joined += "\r\n";
            if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')
                ++i;
        } else {
            joined += c;
        }
    }
    if (!endsLine)
        joined += "\r\n";
    return joined;
}

PageCost walkPageElements(const QString& pageText, const std::function<void(const PageElement&)>& visit)
{
    return walkPageBytes(pageText.toUtf8(), visit);
}

PageCost walkPageBytes(QByteArray utf8, const std::function<void(const PageElement&)>& visit)
{
    PageCost cost;
    if (utf8.isEmpty())
        return cost; // no text, no document (the tree builder would imply html, head and body)
    // The full length goes to the parser, so a NUL does not end the page; the
    // tokenizer itself deals with it as a browser does.
    ParsedPage page = parsePage(std::move(utf8), cost);
    cost.elements = page.elements;
    cost.longestScopeWalk = page.longestScopeWalk;
    // The tree builder moves an anchor out of a table to before it; the
    // anchors keep the order of their tags in the text, each taking the next
    // anchor's place in the walk.
    std::stable_sort(page.anchors.begin(), page.anchors.end(), [&](const GumboNode* a, const GumboNode* b) {
        return startOffset(page, a) < startOffset(page, b);
    });

    auto nextAnchor = page.anchors.cbegin();
    std::optional<size_t> boundary;
    forEachNodeBelow(page.output->document, [&](GumboNode* node) {
        if (!isListed(page, node, boundary))
            return;
        PageElement element;
        if (isAnchor(node) && isWritten(node)) {
            const GumboNode* anchor = *nextAnchor++;
            element.tagName = tagName(anchor);
            element.href = href(anchor);
        } else {
            element.tagName = tagName(node);
        }
        visit(element);
    });
    return cost;
}

} // namespace sorvane
