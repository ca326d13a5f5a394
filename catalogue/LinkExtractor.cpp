#include "catalogue/LinkExtractor.h"

#include "catalogue/PageScan.h"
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
constexpr unsigned CopyFlags = GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT | GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;
constexpr unsigned NotWrittenFlags = GUMBO_INSERTION_BY_PARSER | CopyFlags;

constexpr std::string_view BoundaryTag = "<object>";
// A scope check that crosses more open elements than this means the scan
// misread the page's nesting: the page is cut where it happened.
constexpr std::size_t LongestScopeWalk = 2 * PageScan::CutRun;
// Past this size a page is read in pieces where its scan allows, so that
// the parser's tree follows the piece and not the page.
constexpr std::size_t PieceBytes = 256 * 1024;

// The parser's memory for a page at most: a multiple of its size, an
// allowance for every node its markup can write (one "<" writes at most an
// element and a text), and a constant for the document's own few nodes. A
// node of gumbo's takes about 200 bytes; a page of short tags ("x<br>") needs
// the allowance, a formatting-element bomb (open formatting elements copied
// again into every later block) passes it soon.
constexpr std::size_t ParserBytesPerPageByte = 32;
constexpr std::size_t ParserBytesPerTag = 320;
constexpr std::size_t ParserBaseBytes = 1 << 20;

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
        const std::size_t sizeClass = (std::max<std::size_t>(size, 1) + Grain - 1) / Grain;
        if (sizeClass < Classes) {
            if (FreeBlock* block = freeBlocks_[sizeClass]) {
                freeBlocks_[sizeClass] = block->next;
                return block;
            }
            Carving& carving = carving_[sizeClass];
            const std::size_t bytes = sizeClass * Grain;
            if (carving.next == nullptr || carving.next + bytes > carving.end) {
                char* slab = newSlab(sizeClass);
                if (slab == nullptr)
                    return nullptr;
                carving.next = slab + SlabHeaderBytes;
                carving.end = slab + SlabBytes;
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
        const std::uintptr_t slab = address & ~static_cast<std::uintptr_t>(SlabBytes - 1);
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
        regionBytes_ = FirstRegionBytes;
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
    static constexpr std::size_t Grain = alignof(void*);
    static constexpr std::size_t Classes = 256 / Grain + 1; // blocks up to 256 bytes come from slabs
    static constexpr std::size_t SlabBytes = 16 * 1024;
    static constexpr std::size_t SlabHeaderBytes = sizeof(std::size_t);
    static constexpr std::size_t FirstRegionBytes = 64 * 1024;
    static constexpr std::size_t MaxRegionBytes = 256 * 1024;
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
    // MaxRegionBytes; mapped whole, so that no alignment wastes memory).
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
                slabs_.reserve(slabs_.size() + bytes / SlabBytes);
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
            regionBytes_ = std::min(regionBytes_ * 2, MaxRegionBytes);
        }
        char* slab = regionNext_;
        regionNext_ += SlabBytes;
        slabs_.insert(reinterpret_cast<std::uintptr_t>(slab)); // reserved above: does not allocate
        reinterpret_cast<SlabHeader*>(slab)->sizeClass = sizeClass;
        return slab;
    }

    // bytes of fresh memory aligned to SlabBytes, or null.
    static char* mapRegion(std::size_t bytes)
    {
        const std::size_t mapped = bytes + SlabBytes;
        void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            return nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t aligned = (start + SlabBytes - 1) & ~static_cast<std::uintptr_t>(SlabBytes - 1);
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
    std::size_t regionBytes_ = FirstRegionBytes;
    std::unordered_set<std::uintptr_t> slabs_;
    std::array<FreeBlock*, Classes> freeBlocks_ {};
    std::array<Carving, Classes> carving_ {};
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

// A piece of the page as the parser reads it: the context that reopens the
// elements open where it starts, then the piece with a boundary before each of
// places (offsets in the page); offsets receives where each stands in the text.
QByteArray pieceText(const QByteArray& page, const QByteArray& context, std::size_t begin, std::size_t end,
                     const std::vector<size_t>& places, std::vector<size_t>& offsets)
{
    QByteArray text;
    text.reserve(context.size() + static_cast<qsizetype>(end - begin + places.size() * BoundaryTag.size()));
    text += context;
    offsets.clear();
    size_t copied = begin;
    for (const size_t place : places) {
        text.append(page.constData() + copied, static_cast<qsizetype>(place - copied));
        offsets.push_back(static_cast<size_t>(text.size()));
        text.append(BoundaryTag.data(), static_cast<qsizetype>(BoundaryTag.size()));
        copied = place;
    }
    text.append(page.constData() + copied, static_cast<qsizetype>(end - copied));
    return text;
}

// The parser's budget for a piece: its context and the page's bytes [begin, end).
std::size_t parseBudgetFor(const QByteArray& context, const QByteArray& page, std::size_t begin, std::size_t end)
{
    const auto tags = static_cast<std::size_t>(
        context.count('<') + std::count(page.constData() + begin, page.constData() + end, '<'));
    const std::size_t bytes = static_cast<std::size_t>(context.size()) + (end - begin);
    return ParserBytesPerPageByte * bytes + ParserBytesPerTag * tags + ParserBaseBytes;
}

// A parsed piece of a page. The output points into text and its blocks belong
// to the budget, so it is released first.
struct ParsedPage {
    explicit ParsedPage(std::size_t budgetBytes)
        : budget(std::make_unique<ParseBudget>(budgetBytes))
    {
    }
    QByteArray text;
    std::size_t contextBytes = 0;  // the context before the piece: its elements are not the page's
    bool later = false;            // a piece after the first: its document's html, head and body are not the page's
    std::vector<size_t> boundaries; // offsets in text of the boundaries put in
    std::unique_ptr<ParseBudget> budget;
    GumboOutputPtr output;
    std::size_t elements = 0;                // listed: copies, boundaries and the context left out
    std::vector<const GumboNode*> anchors;   // the listed anchors that a tag of the page wrote, in tree order
    std::size_t deepest = 0;           // levels of the tree
    std::size_t longestScopeWalk = 0;  // open elements between one and its nearest scope boundary, at most
    std::optional<size_t> firstTooDeep; // offset in text of the first element past LongestScopeWalk
};

size_t startOffset(const ParsedPage& page, const GumboNode* node)
{
    return static_cast<size_t>(node->v.element.original_tag.data - page.text.constData());
}

bool isWritten(const GumboNode* node)
{
    return (node->parse_flags & NotWrittenFlags) == 0 && node->v.element.original_tag.length > 0;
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
// copy of a written element, not a boundary put in and not the context of a
// piece; boundary receives the index of the boundary the node is.
bool isListed(const ParsedPage& page, const GumboNode* node, std::optional<size_t>& boundary)
{
    boundary.reset();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
        return false;
    if (node->parse_flags & CopyFlags)
        return false; // a written element again; it counts once, where it was written
    if (page.later) {
        const GumboElement& element = node->v.element;
        if (element.tag_namespace == GUMBO_NAMESPACE_HTML
            && (element.tag == GUMBO_TAG_HTML || element.tag == GUMBO_TAG_HEAD || element.tag == GUMBO_TAG_BODY))
            return false; // the piece's own document
        if (isWritten(node) && startOffset(page, node) < page.contextBytes)
            return false;
    }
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
            if (run > LongestScopeWalk && isWritten(node)) {
                const std::size_t offset = startOffset(page, node);
                if (!page.firstTooDeep || offset < *page.firstTooDeep)
                    page.firstTooDeep = offset;
            }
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
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    return held.size() == page.boundaries.size() ? ParseResult::Read : ParseResult::BoundariesMoved;
}

[[noreturn]] void overBudget(const PageCost& cost, std::size_t budget)
{
    throw PageUnreadable(
        QStringLiteral("the page of %1 bytes needs more than %2 bytes to read").arg(cost.pageBytes).arg(budget), cost);
}

// The offset in the page of an offset in a piece's text.
std::size_t pageOffset(const ParsedPage& page, std::size_t begin, std::size_t textOffset)
{
    const auto before = static_cast<std::size_t>(
        std::lower_bound(page.boundaries.begin(), page.boundaries.end(), textOffset) - page.boundaries.begin());
    return begin + (textOffset - page.contextBytes) - before * BoundaryTag.size();
}

// Parses one piece of the page, [begin, end) after its context, with the
// boundaries of places that fall in it. Where a boundary did not become an
// element of its own, or an element stands deeper above a scope boundary than
// the scan foresaw, the scan misread the page there: the piece is read again
// up to that place, and end becomes it.
ParsedPage parsePiece(const QByteArray& utf8, const QByteArray& context, bool later, std::size_t begin,
                      std::size_t& end, const std::vector<size_t>& places, PageCost& cost)
{
    for (int attempt = 0;; ++attempt) {
        std::vector<size_t> inPiece;
        for (const size_t place : places) {
            if (place >= begin && place < end)
                inPiece.push_back(place);
        }
        ParsedPage page(0);
        page.contextBytes = static_cast<std::size_t>(context.size());
        page.later = later;
        page.text = pieceText(utf8, context, begin, end, inPiece, page.boundaries);
        // The boundaries put in cost nothing of the budget; the context is
        // text of the page before the piece, so no piece's budget passes the page's.
        const std::size_t budget = parseBudgetFor(context, utf8, begin, end);
        page.budget = std::make_unique<ParseBudget>(budget);
        std::vector<size_t> held;
        const ParseResult result = parse(page, held);
        cost.peakBytes = std::max(cost.peakBytes, page.budget->peak());
        if (result == ParseResult::OverBudget)
            overBudget(cost, budget);
        std::optional<size_t> misread;
        if (result == ParseResult::BoundariesMoved) {
            for (size_t i = 0; i < inPiece.size(); ++i) {
                if (!std::binary_search(held.begin(), held.end(), i)) {
                    misread = inPiece[i];
                    break;
                }
            }
        }
        if (page.firstTooDeep) {
            const std::size_t deep = pageOffset(page, begin, *page.firstTooDeep);
            misread = misread ? std::min(*misread, deep) : deep;
        }
        if (!misread || attempt >= 3 || *misread >= end)
            return page;
        end = *misread;
        cost.cut = true;
    }
}

QString tagName(const GumboNode* node)
{
    const GumboElement& element = node->v.element;
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return Text::upperAscii(QString::fromLatin1(gumbo_normalized_tagname(element.tag)));
    // An unknown element bears the name as written (only written tags make them).
    GumboStringPiece name = element.original_tag;
    gumbo_tag_from_original_text(&name);
    QString text = QString::fromUtf8(name.data, static_cast<qsizetype>(name.length));
    text.replace(QChar(0), QChar(QChar::ReplacementCharacter)); // as the tokenizer reads a NUL in a name
    return Text::upperAscii(text);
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
    const std::size_t size = static_cast<std::size_t>(utf8.size());
    cost.pageBytes = size;
    const PagePlan plan = PageScan::plan(utf8, PieceBytes);
    if (plan.deepFormatting)
        throw PageUnreadable(
            QStringLiteral("the page opens a formatting element %1 levels deep").arg(*plan.deepFormatting), cost);
    std::size_t readTo = plan.cut.value_or(size);
    cost.cut = plan.cut.has_value();
    cost.guarded = !plan.boundaries.empty();
    // The full length goes to the parser, so a NUL does not end the page; the
    // tokenizer itself deals with it as a browser does.
    std::vector<std::pair<std::size_t, QByteArray>> pieces { { 0, QByteArray() } };
    for (const PagePlan::Piece& piece : plan.pieces) {
        if (piece.offset < readTo)
            pieces.emplace_back(piece.offset, piece.context);
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::size_t begin = pieces[k].first;
        std::size_t end = k + 1 < pieces.size() ? pieces[k + 1].first : readTo;
        const std::size_t planned = end;
        ParsedPage page = parsePiece(utf8, pieces[k].second, k > 0, begin, end, plan.boundaries, cost);
        ++cost.pieces;
        cost.elements += page.elements;
        cost.longestScopeWalk = std::max(cost.longestScopeWalk, page.longestScopeWalk);
        // The tree builder moves an anchor out of a table to before it; the
        // anchors keep the order of their tags in the text, each taking the
        // next anchor's place in the walk.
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
        if (end < planned) {
            readTo = end; // cut within this piece
            break;
        }
    }
    cost.readBytes = readTo;
    return cost;
}

} // namespace sorvane
