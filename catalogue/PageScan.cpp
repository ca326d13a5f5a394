/*
 * Walks an HTML page once without building a tree, keeping only the stack of open elements and the
 * list of active formatting elements that an HTML parser would hold at each tag. The main loop
 * finds the next "<", reads the tag there and hands it to the start or end tag rules, which switch
 * on the insertion mode, move the stack, and may go round again in a new mode. Before a start tag
 * is applied, that state decides whether the page can be split there, needs an extra object as a
 * boundary, or has to be cut. Stack, list and counters describe one state, so elements enter and
 * leave the stack only through helpers that update them together. A model serves one run, since
 * its plan is moved out at the end.
 */
#include "catalogue/PageScan.h"

#include "core/Text.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace sorvane {

namespace {

// A tag alone does not identify an element: title is both an HTML and an SVG element under the
// same GumboTag, so tests on open elements look at this as well.
enum class Ns : std::uint8_t { Html, Svg, MathMl };

// The insertion modes in which a tag moves the stack differently. Raw text needs no mode, because
// run() jumps over it in one step, and there are none for the head, because the constructor starts
// inside the body.
enum class Mode : std::uint8_t { Body, Table, TableBody, Row, Cell, Caption, ColumnGroup, Select, SelectInTable, Template };

// The tokenizer state a start tag leaves.
enum class Content : std::uint8_t { Markup, RawText, Script, PlainText };

// No walk of the stack goes further: the guard keeps every scope this short.
constexpr std::size_t LongestWalk = 2 * PageScan::CutRun;
// A piece's context at most.
constexpr std::size_t LongestContext = 16 * 1024;
// Active formatting elements after the last marker, at most.
constexpr std::size_t MostFormatting = 4096;

// Both views point into the page's own bytes, without the quotes and with character references
// left as written. They hold only as long as the page's data does.
struct Attribute {
    std::string_view name;
    std::string_view value;
};

// One tag as readTag found it. run() uses the same Token for the tags of its main loop, so the
// attribute vector keeps its storage; readTag must therefore reset whatever the tag before left
// behind.
struct Token {
    GumboTag tag = GUMBO_TAG_UNKNOWN;
    // Tells apart names that all come out as GUMBO_TAG_UNKNOWN, and matches end tags in foreign
    // content.
    std::uint32_t name = 0; // hash of the lowercased name
    bool selfClosing = false;
    std::size_t start = 0; // the tag's text in the page
    // One past the ">": a three-character b tag at 10 has start 10 and end 13.
    std::size_t end = 0;
    std::vector<Attribute> attributes;
    // Covers the raw text from the end of the name to the ">", ASCII case folded. Two tags with
    // the same attributes in another order or with other quotes count as different.
    std::uint32_t attributeHash = 0;
};

// One entry of the stack of open elements. boundaryBelow is a position in the stack and must be
// renumbered when an element is taken out or put in below the top; listed is a position in the
// formatting list and is untouched by such moves.
struct Open {
    GumboTag tag;
    Ns ns;
    // Taken over from the element below unless the tag has a mode of its own, so resetMode is a
    // single read instead of a walk down the stack.
    Mode reset;                 // the insertion mode that resetting gives with this the current node
    bool integration;           // an HTML integration point (or MathML text one)
    bool mathText;              // a MathML text integration point
    std::uint32_t name;
    std::uint32_t boundaryBelow; // nearest scope boundary at or below
    // Kept in step with Formatting::open: while an entry is open, exactly the element whose listed
    // is the entry's index stands for it.
    std::int32_t listed;        // index in the active formatting list, or -1
    bool boundary;              // a scope boundary
    std::size_t start;          // the start tag's text, for a piece's context (length 0: implied)
    std::uint32_t length;
};

// One entry of the active formatting list, or a marker that shuts off the entries before it. The
// element may have left the stack already; start and length still name its start tag, so that it
// can be reopened.
struct Formatting {
    GumboTag tag;
    bool marker;
    bool open;   // its element is on the stack
    // Entries are marked instead of erased, because Open::listed holds indexes into the list and
    // an erase in the middle would shift them.
    bool dead;   // removed from the list
    std::uint32_t attributes;
    std::size_t start;
    std::uint32_t length;
    // A clone keeps the start of the tag it was copied from, so this flag is what tells the two
    // apart when an anchor looks for the earlier one.
    bool clone = false; // made by the adoption agency
};

// 32-bit FNV-1a over the ASCII-lowercased bytes, so DIV and div give the same value. Callers
// compare the hashes, not the text.
std::uint32_t hashName(std::string_view name)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : name)
        hash = (hash ^ static_cast<unsigned char>(Text::lowerAscii(c))) * 16777619u;
    return hash;
}

// Compares the tag only; a caller asking about an open element has to check the namespace itself.
bool isOneOf(GumboTag tag, std::initializer_list<GumboTag> tags)
{
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// The whitespace of HTML. Unlike isspace it does not depend on the locale and does not count a
// vertical tab.
bool isWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// HTML elements without content: inBodyStart reopens formatting for them but pushes nothing, so no
// end tag is awaited. Some of them, such as hr, col and frame, are caught by its switch before
// this class is asked.
bool isVoidListed(GumboTag tag)
{
    return isOneOf(tag, { GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR,
                          GUMBO_TAG_COL, GUMBO_TAG_EMBED, GUMBO_TAG_FRAME, GUMBO_TAG_HR, GUMBO_TAG_IMG,
                          GUMBO_TAG_IMAGE, GUMBO_TAG_INPUT, GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK, GUMBO_TAG_META,
                          GUMBO_TAG_PARAM, GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR, GUMBO_TAG_ISINDEX });
}

// Elements that go on the active formatting list and are reopened after a block has closed them. a
// and nobr belong here for their end tags; their start tags have cases of their own in
// inBodyStart.
bool isFormattingListed(GumboTag tag)
{
    return isOneOf(tag, { GUMBO_TAG_A, GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE, GUMBO_TAG_EM, GUMBO_TAG_FONT,
                          GUMBO_TAG_I, GUMBO_TAG_NOBR, GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE,
                          GUMBO_TAG_STRONG, GUMBO_TAG_TT, GUMBO_TAG_U });
}

// Start tags that close an open p in button scope.
bool closesPListed(GumboTag tag)
{
    // p itself is in the list, so a second p start tag closes the first and the two become
    // siblings. Headings, list items, hr, xmp and table are absent because inBodyStart calls
    // closeP for them in their own branches.
    return isOneOf(tag, { GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_BLOCKQUOTE,
                          GUMBO_TAG_CENTER, GUMBO_TAG_DETAILS, GUMBO_TAG_DIR, GUMBO_TAG_DIV, GUMBO_TAG_DL,
                          GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER,
                          GUMBO_TAG_HEADER, GUMBO_TAG_HGROUP, GUMBO_TAG_MAIN, GUMBO_TAG_MENU, GUMBO_TAG_NAV,
                          GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY, GUMBO_TAG_UL,
                          GUMBO_TAG_PRE, GUMBO_TAG_LISTING, GUMBO_TAG_FORM, GUMBO_TAG_PLAINTEXT });
}

bool isHeadingListed(GumboTag tag)
{
    return isOneOf(tag, { GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6 });
}

// End tags of in-body that close their element when it is in scope.
bool isBlockEndListed(GumboTag tag)
{
    // p, li, dd, dt and the headings are absent: inBodyEnd gives them other scopes or exceptions.
    return isOneOf(tag, { GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_BLOCKQUOTE,
                          GUMBO_TAG_BUTTON, GUMBO_TAG_CENTER, GUMBO_TAG_DETAILS, GUMBO_TAG_DIR, GUMBO_TAG_DIV,
                          GUMBO_TAG_DL, GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,
                          GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER, GUMBO_TAG_HGROUP, GUMBO_TAG_LISTING, GUMBO_TAG_MAIN,
                          GUMBO_TAG_MENU, GUMBO_TAG_NAV, GUMBO_TAG_OL, GUMBO_TAG_PRE, GUMBO_TAG_SECTION,
                          GUMBO_TAG_SUMMARY, GUMBO_TAG_UL, GUMBO_TAG_FORM });
}

bool isTableSectionListed(GumboTag tag)
{
    return isOneOf(tag, { GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT });
}

// Elements whose end tag may be left out; generateImpliedEndTags pops a run of these off the top.
bool isImpliedEndListed(GumboTag tag)
{
    return isOneOf(tag, { GUMBO_TAG_DD, GUMBO_TAG_DT, GUMBO_TAG_LI, GUMBO_TAG_OPTGROUP, GUMBO_TAG_OPTION,
                          GUMBO_TAG_P, GUMBO_TAG_RB, GUMBO_TAG_RP, GUMBO_TAG_RT, GUMBO_TAG_RTC });
}

bool isSpecialHtmlListed(GumboTag tag)
{
    // These stop searches down the stack: anyOtherEnd gives up at one, and the search for an open
    // li, dd or dt does so too, except at address, div and p. The adoption agency takes the first
    // one above the formatting element as its furthest block.
    return isOneOf(tag, { GUMBO_TAG_ADDRESS, GUMBO_TAG_APPLET, GUMBO_TAG_AREA, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,
                          GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BLOCKQUOTE,
                          GUMBO_TAG_BODY, GUMBO_TAG_BR, GUMBO_TAG_BUTTON, GUMBO_TAG_CAPTION, GUMBO_TAG_CENTER,
                          GUMBO_TAG_COL, GUMBO_TAG_COLGROUP, GUMBO_TAG_DD, GUMBO_TAG_DETAILS, GUMBO_TAG_DIR,
                          GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_DT, GUMBO_TAG_EMBED, GUMBO_TAG_FIELDSET,
                          GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER, GUMBO_TAG_FORM,
                          GUMBO_TAG_FRAME, GUMBO_TAG_FRAMESET, GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3,
                          GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6, GUMBO_TAG_HEAD, GUMBO_TAG_HEADER,
                          GUMBO_TAG_HGROUP, GUMBO_TAG_HR, GUMBO_TAG_HTML, GUMBO_TAG_IFRAME, GUMBO_TAG_IMG,
                          GUMBO_TAG_INPUT, GUMBO_TAG_KEYGEN, GUMBO_TAG_LI, GUMBO_TAG_LINK, GUMBO_TAG_LISTING,
                          GUMBO_TAG_MAIN, GUMBO_TAG_MARQUEE, GUMBO_TAG_MENU, GUMBO_TAG_META, GUMBO_TAG_NAV,
                          GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES, GUMBO_TAG_NOSCRIPT, GUMBO_TAG_OBJECT,
                          GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_PARAM, GUMBO_TAG_PLAINTEXT, GUMBO_TAG_PRE,
                          GUMBO_TAG_SCRIPT, GUMBO_TAG_SECTION, GUMBO_TAG_SELECT, GUMBO_TAG_SOURCE,
                          GUMBO_TAG_STYLE, GUMBO_TAG_SUMMARY, GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_TD,
                          GUMBO_TAG_TEMPLATE, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TFOOT, GUMBO_TAG_TH,
                          GUMBO_TAG_THEAD, GUMBO_TAG_TITLE, GUMBO_TAG_TR, GUMBO_TAG_TRACK, GUMBO_TAG_UL,
                          GUMBO_TAG_WBR, GUMBO_TAG_XMP });
}

// The classes of every tag, looked up once per tag.
enum TagClass : std::uint16_t {
    // One bit per class, since a tag may be in several. ul closes a p, ends as a block and is
    // special: 4 + 16 + 128 = 148. The values have to fit the 16 bits of a table slot.
    VoidClass = 1 << 0,
    FormattingClass = 1 << 1,
    ClosesP = 1 << 2,
    Heading = 1 << 3,
    BlockEnd = 1 << 4,
    TableSection = 1 << 5,
    ImpliedEnd = 1 << 6,
    Special = 1 << 7,
};

// The class lists turned into one table indexed by tag, so that a question about a tag costs one
// load instead of a search through a list.
struct TagClasses {
    // GUMBO_TAG_LAST has a slot of its own, so a lookup with that value stays inside the array.
    std::array<std::uint16_t, GUMBO_TAG_LAST + 1> bits {};
    TagClasses()
    {
        for (int i = 0; i <= GUMBO_TAG_LAST; ++i) {
            const auto tag = static_cast<GumboTag>(i);
            bits[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(
                (isVoidListed(tag) ? VoidClass : 0) | (isFormattingListed(tag) ? FormattingClass : 0)
                | (closesPListed(tag) ? ClosesP : 0) | (isHeadingListed(tag) ? Heading : 0)
                | (isBlockEndListed(tag) ? BlockEnd : 0) | (isTableSectionListed(tag) ? TableSection : 0)
                | (isImpliedEndListed(tag) ? ImpliedEnd : 0) | (isSpecialHtmlListed(tag) ? Special : 0));
        }
    }
};

// True if the tag has at least one of the bits in tagClass.
bool hasClass(GumboTag tag, std::uint16_t tagClass)
{
    // Built on the first call; the language guarantees that this happens once, even with several
    // threads.
    static const TagClasses classes;
    return (classes.bits[static_cast<std::size_t>(tag)] & tagClass) != 0;
}

// These wrappers answer for HTML tags and know nothing of the namespace. Code that asks about an
// open element checks ns first, or an SVG title would be taken for the HTML one.
bool isVoid(GumboTag tag) { return hasClass(tag, VoidClass); }
bool isFormatting(GumboTag tag) { return hasClass(tag, FormattingClass); }
bool closesP(GumboTag tag) { return hasClass(tag, ClosesP); }
bool isHeading(GumboTag tag) { return hasClass(tag, Heading); }
bool isBlockEnd(GumboTag tag) { return hasClass(tag, BlockEnd); }
bool isTableSection(GumboTag tag) { return hasClass(tag, TableSection); }
bool isImpliedEnd(GumboTag tag) { return hasClass(tag, ImpliedEnd); }
bool isSpecialHtml(GumboTag tag) { return hasClass(tag, Special); }

// Start tags that leave foreign content for HTML.
bool breaksOut(const Token& token)
{
    // font is the one tag here whose attributes decide: with color, face or size it leaves foreign
    // content, without them it stays as a foreign element.
    if (token.tag == GUMBO_TAG_FONT) {
        return std::any_of(token.attributes.begin(), token.attributes.end(), [](const Attribute& a) {
            // Hashing folds the case, so COLOR counts as color.
            const std::uint32_t name = hashName(a.name);
            return name == hashName("color") || name == hashName("face") || name == hashName("size");
        });
    }
    return isOneOf(token.tag,
                   { GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY, GUMBO_TAG_BR,
                     GUMBO_TAG_CENTER, GUMBO_TAG_CODE, GUMBO_TAG_DD, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_DT,
                     GUMBO_TAG_EM, GUMBO_TAG_EMBED, GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4,
                     GUMBO_TAG_H5, GUMBO_TAG_H6, GUMBO_TAG_HEAD, GUMBO_TAG_HR, GUMBO_TAG_I, GUMBO_TAG_IMG,
                     GUMBO_TAG_LI, GUMBO_TAG_LISTING, GUMBO_TAG_MENU, GUMBO_TAG_META, GUMBO_TAG_NOBR,
                     GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_PRE, GUMBO_TAG_RUBY, GUMBO_TAG_S, GUMBO_TAG_SMALL,
                     GUMBO_TAG_SPAN, GUMBO_TAG_STRONG, GUMBO_TAG_STRIKE, GUMBO_TAG_SUB, GUMBO_TAG_SUP,
                     GUMBO_TAG_TABLE, GUMBO_TAG_TT, GUMBO_TAG_U, GUMBO_TAG_UL, GUMBO_TAG_VAR });
}

// The parts of the stack that each kind of scope check stops at.
enum class Scope { Default, ListItem, Button, Table, Select };

// The parser's state at one point of the page. Elements 0 and 1 are html and body and are never
// removed; the floors of 2 in the loops below rely on that, and top() is valid because of it. The
// page is held by reference and must outlive the model.
class Model {
public:
    // A pieceBytes of 0 turns the search for pieces off.
    explicit Model(const QByteArray& page, std::size_t pieceBytes)
        : page_(page)
        , pieceBytes_(pieceBytes)
    {
        // The document's own html and body: the page is content of the body.
        pushRaw(GUMBO_TAG_HTML, Ns::Html, hashName("html"), 0, 0);
        // html went in first because it is a scope boundary: with it at index 0, whatever lies
        // above has a boundary at or below it. Length 0 marks both as not written in the page.
        pushRaw(GUMBO_TAG_BODY, Ns::Html, hashName("body"), 0, 0);
    }

    // To be called once: it moves the plan out and leaves stack and list as the end of the scan
    // found them.
    PagePlan run();

private:
    // ---- the stack ----
    Open& top() { return stack_.back(); }
    const Open& top() const { return stack_.back(); }
    // How many elements lie above the nearest boundary. With html, body, div, div the boundary is
    // at 0, giving 4 - 1 - 0 = 3; an object pushed on top is its own boundary at 4 and brings it
    // to 5 - 1 - 4 = 0. That drop is why run() plans extra objects.
    std::size_t runAboveBoundary() const { return stack_.size() - 1 - top().boundaryBelow; }

    // The elements where a default scope ends. annotation-xml counts here whatever its encoding,
    // though only some encodings make it an integration point.
    static bool isScopeBoundary(GumboTag tag, Ns ns)
    {
        switch (ns) {
        case Ns::Html:
            return isOneOf(tag, { GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD,
                                  GUMBO_TAG_TH, GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE });
        case Ns::MathMl:
            return isOneOf(tag, { GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN, GUMBO_TAG_MS, GUMBO_TAG_MTEXT,
                                  GUMBO_TAG_ANNOTATION_XML });
        case Ns::Svg:
            return isOneOf(tag, { GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC, GUMBO_TAG_TITLE });
        }
        return false;
    }
    // Outside HTML the special elements are the same as the scope boundaries, so the stored flag
    // answers. HTML has many special elements that are no boundary, hence the lookup.
    static bool isSpecial(const Open& open)
    {
        return open.ns == Ns::Html ? isSpecialHtml(open.tag) : open.boundary;
    }
    // index must be below the stack's size; npos is not allowed here.
    bool isHtml(std::size_t index, GumboTag tag) const
    {
        return stack_[index].ns == Ns::Html && stack_[index].tag == tag;
    }
    bool topIs(GumboTag tag) const { return isHtml(stack_.size() - 1, tag); }

    // Pushes an element and works out its derived fields and the counters. A length of 0 says that
    // no tag in the page wrote it. mode_ is read but not changed: switching the mode is up to the
    // caller.
    void pushRaw(GumboTag tag, Ns ns, std::uint32_t name, std::size_t start, std::uint32_t length,
                 bool integration = false)
    {
        // Filled by position, so this line must follow the order of Open's fields. boundaryBelow 0
        // is overwritten just below; listed -1 stays unless the caller links the element to a
        // formatting entry.
        Open open { tag, ns, Mode::Body, integration, false, name, 0, -1, isScopeBoundary(tag, ns), start, length };
        const std::uint32_t index = static_cast<std::uint32_t>(stack_.size());
        // A boundary points to itself, anything else to what the element below points to. With a
        // table at 5, the tbody at 6 and tr at 7 get 5, and a td at 8 gets 8.
        open.boundaryBelow = open.boundary || stack_.empty() ? index : stack_.back().boundaryBelow;
        open.mathText = ns == Ns::MathMl
            && isOneOf(tag, { GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN, GUMBO_TAG_MS, GUMBO_TAG_MTEXT });
        // These three let HTML in whatever their attributes say. For annotation-xml the encoding
        // decides, so startTag works that out and passes it in.
        if (ns == Ns::Svg && isOneOf(tag, { GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC, GUMBO_TAG_TITLE }))
            open.integration = true;
        // The starting value for tags without a case below: a div in a td keeps Mode::Cell, and so
        // does an svg there.
        open.reset = stack_.empty() ? Mode::Body : stack_.back().reset;
        if (ns == Ns::Html) {
            switch (tag) {
            case GUMBO_TAG_SELECT:
                open.reset = isTableMode(mode_) ? Mode::SelectInTable : Mode::Select;
                break;
            case GUMBO_TAG_TD:
            case GUMBO_TAG_TH:
                open.reset = Mode::Cell;
                break;
            case GUMBO_TAG_TR:
                open.reset = Mode::Row;
                break;
            case GUMBO_TAG_TBODY:
            case GUMBO_TAG_THEAD:
            case GUMBO_TAG_TFOOT:
                open.reset = Mode::TableBody;
                break;
            case GUMBO_TAG_CAPTION:
                open.reset = Mode::Caption;
                break;
            case GUMBO_TAG_COLGROUP:
                open.reset = Mode::ColumnGroup;
                break;
            case GUMBO_TAG_TABLE:
                open.reset = Mode::Table;
                ++tables_;
                break;
            case GUMBO_TAG_TEMPLATE:
                open.reset = Mode::Template;
                // Templates are counted with the tables: an open one rules out a piece and adds to
                // the depth that run() limits, just as a table does.
                ++tables_;
                break;
            case GUMBO_TAG_BODY:
            case GUMBO_TAG_HTML:
                open.reset = Mode::Body;
                break;
            default:
                break;
            }
            // option and optgroup are counted too, because they can be open in the body without
            // any select, and checkPiece wants none of the three.
            if (isOneOf(tag, { GUMBO_TAG_SELECT, GUMBO_TAG_OPTION, GUMBO_TAG_OPTGROUP }))
                ++selects_;
        } else {
            ++foreign_;
        }
        stack_.push_back(open);
    }

    // Takes the top element off but leaves its formatting entry live and merely not open. That is
    // what lets reconstruct reopen a b that a block's end tag has closed; to end it for good, kill
    // the entry as well.
    void pop()
    {
        if (stack_.size() <= 2)
            return; // the document's own html and body stay
        const Open& open = stack_.back();
        if (open.listed >= 0)
            list_[static_cast<std::size_t>(open.listed)].open = false;
        // Has to undo exactly what pushRaw counted; removeAt repeats the same branches. A new
        // counted tag must be added in all of them.
        if (open.ns != Ns::Html)
            --foreign_;
        else if (open.tag == GUMBO_TAG_TABLE || open.tag == GUMBO_TAG_TEMPLATE)
            --tables_;
        else if (isOneOf(open.tag, { GUMBO_TAG_SELECT, GUMBO_TAG_OPTION, GUMBO_TAG_OPTGROUP }))
            --selects_;
        stack_.pop_back();
    }
    void popTo(std::size_t index) // pops the element at index and all above it
    {
        // The floor of 2 keeps html and body and also ends the loop: pop() does nothing at that
        // size, so a lower target would never be reached.
        while (stack_.size() > std::max<std::size_t>(index, 2))
            pop();
    }
    // Removes one element from inside the stack (the adoption agency).
    void removeAt(std::size_t index)
    {
        // Keeps html and body in place and turns an index past the end, npos included, into no
        // action.
        if (index < 2 || index >= stack_.size())
            return;
        // Nothing lies above the top, so no positions need renumbering.
        if (index + 1 == stack_.size()) {
            pop();
            return;
        }
        const Open removed = stack_[index];
        if (removed.listed >= 0)
            list_[static_cast<std::size_t>(removed.listed)].open = false;
        if (removed.ns != Ns::Html)
            --foreign_;
        else if (removed.tag == GUMBO_TAG_TABLE || removed.tag == GUMBO_TAG_TEMPLATE)
            --tables_;
        else if (isOneOf(removed.tag, { GUMBO_TAG_SELECT, GUMBO_TAG_OPTION, GUMBO_TAG_OPTGROUP }))
            --selects_;
        stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(index));
        // The elements above have moved down by one, and the removed one may have been their
        // nearest boundary.
        renumberFrom(index);
    }
    // Puts an element in at index, which may equal the size to go on top. The caller must have set
    // listed. Only the adoption agency uses this, with clones of formatting elements, so the
    // select counter needs no branch.
    void insertAt(std::size_t index, const Open& open)
    {
        stack_.insert(stack_.begin() + static_cast<std::ptrdiff_t>(index), open);
        if (open.ns != Ns::Html)
            ++foreign_;
        else if (open.tag == GUMBO_TAG_TABLE || open.tag == GUMBO_TAG_TEMPLATE)
            ++tables_;
        renumberFrom(index);
    }
    // Goes upwards, because an element takes the value just worked out for the one below. Index 0
    // never looks below itself, since html is a boundary.
    void renumberFrom(std::size_t index)
    {
        for (std::size_t i = index; i < stack_.size(); ++i) {
            Open& open = stack_[i];
            open.boundaryBelow = open.boundary ? static_cast<std::uint32_t>(i)
                                                                    : stack_[i - 1].boundaryBelow;
        }
    }

    // The index of the nearest open HTML element tag within the scope, or npos.
    std::size_t inScope(GumboTag tag, Scope scope) const
    {
        // A walk that uses up its limit answers npos, the same as an element that is out of scope.
        std::size_t walked = 0;
        for (std::size_t i = stack_.size(); i-- > 0 && walked++ < LongestWalk;) {
            const Open& open = stack_[i];
            // The match comes before the stop test, since the element sought may itself end the
            // scope: a search for table in table scope has to find the very table that would stop
            // it.
            if (open.ns == Ns::Html && open.tag == tag)
                return i;
            if (stopsScope(open, scope))
                return npos;
        }
        return npos;
    }
    // Takes any of h1 to h6, so an h2 end tag closes an open h1.
    std::size_t headingInScope() const
    {
        std::size_t walked = 0;
        for (std::size_t i = stack_.size(); i-- > 0 && walked++ < LongestWalk;) {
            const Open& open = stack_[i];
            if (open.ns == Ns::Html && isHeading(open.tag))
                return i;
            if (stopsScope(open, Scope::Default))
                return npos;
        }
        return npos;
    }
    // Table and Select have stops entirely of their own and return at once. ListItem and Button
    // only add stops to the default ones, so they break to the shared test at the end.
    static bool stopsScope(const Open& open, Scope scope)
    {
        switch (scope) {
        case Scope::Table:
            return open.ns == Ns::Html && isOneOf(open.tag, { GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE });
        case Scope::Select:
            // The reverse of the others: everything stops this scope except optgroup and option.
            return !(open.ns == Ns::Html && isOneOf(open.tag, { GUMBO_TAG_OPTGROUP, GUMBO_TAG_OPTION }));
        case Scope::ListItem:
            if (open.ns == Ns::Html && isOneOf(open.tag, { GUMBO_TAG_OL, GUMBO_TAG_UL }))
                return true;
            break;
        case Scope::Button:
            if (open.ns == Ns::Html && open.tag == GUMBO_TAG_BUTTON)
                return true;
            break;
        case Scope::Default:
            break;
        }
        return open.boundary;
    }

    // Pops a run of elements with optional end tags until the top is something else or is except.
    // The default value excepts nothing.
    void generateImpliedEndTags(GumboTag except = GUMBO_TAG_LAST)
    {
        while (top().ns == Ns::Html && isImpliedEnd(top().tag) && top().tag != except && stack_.size() > 2)
            pop();
    }
    // Button scope, so a block that starts inside a button leaves a p around the button open.
    // Without such a p nothing changes.
    void closeP()
    {
        const std::size_t p = inScope(GUMBO_TAG_P, Scope::Button);
        if (p == npos)
            return;
        generateImpliedEndTags(GUMBO_TAG_P);
        popTo(p);
    }
    // Pops to the nearest open HTML element tag, whatever lies between.
    void popToTag(GumboTag tag)
    {
        // There is no scope test and no limit on the walk here: callers either have checked the
        // scope or are in a mode that goes with an open select. Without a match the stack stays as
        // it is.
        for (std::size_t i = stack_.size(); i-- > 2;) {
            if (isHtml(i, tag)) {
                popTo(i);
                return;
            }
        }
    }
    // Unlike popTo, leaves the matching element on the stack. Without a match it stops with body
    // on top.
    void popUntilOneOf(std::initializer_list<GumboTag> tags)
    {
        while (stack_.size() > 2 && !(top().ns == Ns::Html && isOneOf(top().tag, tags)))
            pop();
    }
    // A template ends this context and the two below as well as the table part does, so rows
    // inside a template never pop elements outside it.
    void clearToTableContext() { popUntilOneOf({ GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML }); }
    void clearToTableBodyContext()
    {
        popUntilOneOf({ GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML });
    }
    void clearToRowContext() { popUntilOneOf({ GUMBO_TAG_TR, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML }); }
    // Goes by the element now on top, so it has to come after the pops.
    void resetMode() { mode_ = top().reset; }

    // Cell and Caption are left out, because their contents go by the rules of the body.
    static bool isTableMode(Mode mode)
    {
        return mode == Mode::Table || mode == Mode::TableBody || mode == Mode::Row;
    }

    // ---- active formatting elements ----
    std::size_t lastMarker() const
    {
        // The result is the index after the last live marker, that is the first entry that counts,
        // or 0 when there is no marker.
        for (std::size_t i = list_.size(); i-- > 0;) {
            if (list_[i].marker && !list_[i].dead)
                return i + 1;
        }
        return 0;
    }
    // Shuts off the formatting elements from outside: findFormatting, pushFormatting and
    // reconstruct all stop at it, so a b opened before a table cell is not reopened inside the
    // cell. It has no element on the stack and is never open.
    void pushMarker()
    {
        list_.push_back({ GUMBO_TAG_UNKNOWN, true, false, false, 0, 0, 0, false });
    }
    // Closes a cell or a caption (the element at index, a marker's owner):
    // the implied end tags, the element and all above it, the formatting
    // elements back to the marker, then the insertion mode that follows.
    void closeMarkedElement(std::size_t index, Mode next)
    {
        generateImpliedEndTags();
        popTo(index);
        // After the pops, because those mark the entries as not open, and dropLast then needs no
        // search of the stack for them.
        clearToLastMarker();
        mode_ = next;
    }

    // Drops the last live marker with everything after it. If there is no marker, the whole list
    // goes.
    void clearToLastMarker()
    {
        while (!list_.empty()) {
            const bool marker = list_.back().marker && !list_.back().dead;
            dropLast();
            if (marker)
                break;
        }
    }
    // Needs a non-empty list. The element that still points to the dropped index must let go of
    // it; otherwise pop() would later write to an entry that is gone, or to a newer one in the
    // same place.
    void dropLast()
    {
        const std::size_t index = list_.size() - 1;
        if (list_[index].open) {
            for (std::size_t i = stack_.size(); i-- > 0;) {
                if (stack_[i].listed == static_cast<std::int32_t>(index)) {
                    stack_[i].listed = -1;
                    break;
                }
            }
        }
        list_.pop_back();
    }
    // Takes an entry out of the list and unlinks its element, which stays on the stack; callers
    // pop or remove that element themselves if it has to go.
    void kill(std::size_t index)
    {
        list_[index].dead = true;
        if (list_[index].open) {
            for (std::size_t i = stack_.size(); i-- > 0;) {
                if (stack_[i].listed == static_cast<std::int32_t>(index)) {
                    stack_[i].listed = -1;
                    break;
                }
            }
            list_[index].open = false;
        }
        // Only dead entries at the end can really go. Indexes of live entries stay valid across a
        // kill, which the adoption agency counts on.
        while (!list_.empty() && list_.back().dead)
            list_.pop_back();
    }
    std::size_t liveAfterMarker() const
    {
        std::size_t live = 0;
        // Starts behind the marker, so the marker itself is not counted.
        for (std::size_t i = lastMarker(); i < list_.size(); ++i)
            live += list_[i].dead ? 0 : 1;
        return live;
    }
    // The last live entry for tag after the last marker, or npos.
    std::size_t findFormatting(GumboTag tag) const
    {
        for (std::size_t i = list_.size(); i-- > 0;) {
            const Formatting& entry = list_[i];
            if (entry.dead)
                continue;
            // An entry beyond a marker is out of reach: an anchor opened before a table cell is
            // not found from inside it.
            if (entry.marker)
                return npos;
            if (entry.tag == tag)
                return i;
        }
        return npos;
    }
    std::size_t stackIndexOf(std::size_t listIndex) const
    {
        // The open flag saves a walk down the whole stack for an entry whose element has already
        // been popped.
        if (listIndex >= list_.size() || !list_[listIndex].open)
            return npos;
        for (std::size_t i = stack_.size(); i-- > 0;) {
            if (stack_[i].listed == static_cast<std::int32_t>(listIndex))
                return i;
        }
        return npos;
    }
    void pushFormatting(const Token& token)
    {
        // At most three alike after the last marker: the earliest goes.
        std::size_t alike = 0;
        // The scan runs backwards, so the last value stored here is the lowest index, the earliest
        // entry.
        std::size_t earliest = npos;
        for (std::size_t i = list_.size(); i-- > 0;) {
            const Formatting& entry = list_[i];
            if (entry.dead)
                continue;
            if (entry.marker)
                break;
            if (entry.tag == token.tag && entry.attributes == token.attributeHash) {
                ++alike;
                earliest = i;
            }
        }
        // With a fourth identical b in a row, alike is 3 and the first entry goes. Three remain in
        // the list, while all four elements are on the stack, the first of them now unlisted.
        if (alike >= 3)
            kill(earliest);
        pushHtml(token);
        // Read before the entry is added, so the size is the index the entry will get. It also has
        // to follow the kill above, which can shorten the list.
        top().listed = static_cast<std::int32_t>(list_.size());
        list_.push_back({ token.tag, false, true, false, token.attributeHash, token.start,
                          static_cast<std::uint32_t>(token.end - token.start), false });
        // Only sets a flag; run() looks at it at the next start tag it reads and cuts the page
        // there.
        if (liveAfterMarker() > MostFormatting)
            tooMuchFormatting_ = true;
    }
    // Reopens formatting elements that were popped without an end tag of their own. The first loop
    // goes back to the last entry that is open or a marker, the second goes forward from there and
    // pushes the rest in their original order. With b and i opened in a p, the p end tag pops all
    // three; the next text pushes b, then i.
    void reconstruct()
    {
        if (list_.empty())
            return;
        std::size_t i = list_.size();
        while (i > 0) {
            const Formatting& entry = list_[i - 1];
            if (entry.dead) {
                --i;
                continue;
            }
            if (entry.marker || entry.open)
                break;
            --i;
        }
        for (; i < list_.size(); ++i) {
            Formatting& entry = list_[i];
            if (entry.dead || entry.marker || entry.open)
                continue;
            // The name hash can be 0, since formatting elements are known tags and are matched by
            // tag. start and length are those of the original start tag.
            pushRaw(entry.tag, Ns::Html, 0, entry.start, entry.length);
            top().listed = static_cast<std::int32_t>(i);
            entry.open = true;
        }
    }

    // The adoption agency for an end tag of a formatting element; false when
    // it is to be handled as any other end tag.
    bool adoptionAgency(const Token& token)
    {
        // An element on top without an entry, such as one that the rule of three alike has dropped
        // from the list, just closes.
        if (topIs(token.tag) && top().listed < 0) {
            pop();
            return true;
        }
        // A round moves one entry and the next picks up its clone. Stack b, p and a b end tag: in
        // the first round the p is the furthest block, b leaves and its clone goes above p, giving
        // p, b. The second round finds nothing special above the clone, pops it and returns,
        // leaving p.
        for (int outer = 0; outer < 8; ++outer) {
            const std::size_t entry = findFormatting(token.tag);
            // Only in the first round does a missing entry mean that the tag was not dealt with;
            // later the work has been done already.
            if (entry == npos)
                return outer > 0;
            const std::size_t element = stackIndexOf(entry);
            // The element was popped earlier, for instance by the end tag of its p. Dropping the
            // entry keeps reconstruct from reopening it.
            if (element == npos) {
                kill(entry);
                return true;
            }
            // The element is open but beyond a scope boundary, such as a table: the end tag is
            // ignored and the entry stays.
            if (inScopeAt(element) == false)
                return true;
            std::size_t furthest = npos;
            // Goes up from the formatting element, so this finds the special element closest to
            // it.
            for (std::size_t i = element + 1; i < stack_.size(); ++i) {
                if (isSpecial(stack_[i])) {
                    furthest = i;
                    break;
                }
            }
            // No block in between: the element closes together with everything above it.
            if (furthest == npos) {
                popTo(element);
                kill(entry);
                return true;
            }
            // Between the formatting element and the furthest block: formatting
            // elements are cloned (up to three), the rest leave the stack.
            std::size_t node = furthest;
            int inner = 0;
            while (true) {
                --node;
                if (node == element)
                    break;
                ++inner;
                const std::int32_t listed = stack_[node].listed;
                // From the fourth element on, the entry is dropped too, which unlinks the element;
                // the test below then takes it off the stack in the same pass.
                if (inner > 3 && listed >= 0)
                    kill(static_cast<std::size_t>(listed));
                // Read again instead of using listed, which is out of date if the kill above took
                // place.
                if (stack_[node].listed < 0) {
                    removeAt(node);
                    // One element below the furthest block is gone, so the block's index falls by
                    // one. node now names the element that was above, and the next step down
                    // continues correctly.
                    --furthest;
                    continue;
                }
            }
            // The formatting element leaves the stack; its clone goes in just above the furthest block.
            Open clone = stack_[element];
            // Copied, because kill may take the entry off the end of the list.
            const Formatting formatting = list_[entry];
            kill(entry);
            removeAt(element);
            --furthest;
            // Taken after the kill, which can shorten the list, and before the clone's entry is
            // added.
            clone.listed = static_cast<std::int32_t>(list_.size());
            list_.push_back({ formatting.tag, false, true, false, formatting.attributes, formatting.start,
                              formatting.length, true });
            insertAt(furthest + 1, clone);
        }
        return true;
    }
    // Asks about a position rather than a tag: is there a default scope stop above index? The
    // element at index itself is not tested.
    bool inScopeAt(std::size_t index) const
    {
        for (std::size_t i = stack_.size(); i-- > index + 1;) {
            if (stopsScope(stack_[i], Scope::Default))
                return false;
        }
        return true;
    }

    // ---- tokens ----
    void pushHtml(const Token& token)
    {
        pushRaw(token.tag, Ns::Html, token.name, token.start, static_cast<std::uint32_t>(token.end - token.start));
    }
    Content startTag(const Token& token);
    Content inBodyStart(const Token& token);
    void endTag(const Token& token);
    void inBodyEnd(const Token& token);
    void anyOtherEnd(const Token& token);
    void text(bool blank);
    bool inForeign(const Token* startToken) const;

    bool readTag(std::size_t at, bool end, Token& token, std::size_t& next);
    std::size_t skipText(std::size_t from, std::string_view name, bool script) const;
    void checkPiece(std::size_t at, const Token& token);
    bool allowsBoundary() const;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    const QByteArray& page_;
    std::size_t pieceBytes_;
    std::vector<Open> stack_;
    std::vector<Formatting> list_;
    Mode mode_ = Mode::Body;
    // Open tables and templates.
    std::size_t tables_ = 0;
    // Open select, option and optgroup elements.
    std::size_t selects_ = 0;
    // Open SVG and MathML elements, integration points included.
    std::size_t foreign_ = 0;
    bool tooMuchFormatting_ = false;
    // True until run() finds the plain html doctype. Its only effect is that a table then leaves
    // an open p open.
    bool quirks_ = true;
    // The doctype's text as written, or empty when the page has none.
    QByteArray doctype_;
    // Where the last piece starts, or 0 for the start of the page; it spaces the pieces out.
    std::size_t lastPiece_ = 0;
    PagePlan plan_;
};

// Whether a token goes by the rules of foreign content (the current node is
// foreign and no integration point lets it through as HTML); startToken is
// null for text.
bool Model::inForeign(const Token* startToken) const
{
    const Open& node = top();
    if (node.ns == Ns::Html)
        return false;
    // Inside mi, mo, mn, ms and mtext, text and start tags are HTML, apart from these two tags,
    // which stay MathML.
    if (node.mathText && (startToken == nullptr
                          || !isOneOf(startToken->tag, { GUMBO_TAG_MGLYPH, GUMBO_TAG_MALIGNMARK })))
        return false;
    // An svg directly inside annotation-xml starts an SVG tree by the body's rules, even where the
    // encoding makes it no integration point.
    if (node.ns == Ns::MathMl && node.tag == GUMBO_TAG_ANNOTATION_XML && startToken != nullptr
        && startToken->tag == GUMBO_TAG_SVG)
        return false;
    if (node.integration)
        return false;
    return true;
}

// Text puts nothing on the stack itself; what matters is that it reopens formatting elements where
// a parser would insert it. blank means whitespace only.
void Model::text(bool blank)
{
    if (inForeign(nullptr))
        return;
    if (mode_ == Mode::Select || mode_ == Mode::SelectInTable || mode_ == Mode::ColumnGroup)
        return;
    // Whitespace between the tags of a table stays where it is. Other text there goes by the
    // body's rules and does reopen formatting.
    if (isTableMode(mode_) && blank)
        return;
    reconstruct();
}

// Applies one start tag and tells run() how to read what follows it. A continue means that the tag
// is still to be placed, now in the mode just set. A td right after table takes three rounds: the
// first pushes an implied tbody, the second an implied tr, the third the td.
Content Model::startTag(const Token& token)
{
    for (int reprocess = 0; reprocess < 8; ++reprocess) {
        if (inForeign(&token)) {
            if (breaksOut(token)) {
                // Stopping at an integration point is enough, since the tag counts as HTML there;
                // the next round then passes the foreign branch by.
                while (stack_.size() > 2 && top().ns != Ns::Html && !top().mathText && !top().integration)
                    pop();
                continue;
            }
            // In foreign content a closing slash really closes the element, so nothing stays open.
            // For HTML elements the flag is not looked at.
            if (!token.selfClosing) {
                const GumboTag tag = token.tag;
                bool integration = false;
                if (top().ns == Ns::MathMl && tag == GUMBO_TAG_ANNOTATION_XML) {
                    for (const Attribute& a : token.attributes) {
                        if (hashName(a.name) == hashName("encoding")
                            && (hashName(a.value) == hashName("text/html")
                                || hashName(a.value) == hashName("application/xhtml+xml")))
                            integration = true;
                    }
                }
                // A child takes the namespace of the foreign element it is in, which is how a
                // title inside svg becomes an SVG one.
                pushRaw(tag, top().ns, token.name, token.start, static_cast<std::uint32_t>(token.end - token.start),
                        integration);
            }
            // Markup even for script and style: in foreign content the tokenizer reads on as usual
            // instead of switching to raw text.
            return Content::Markup;
        }
        const GumboTag tag = token.tag;
        switch (mode_) {
        case Mode::Body:
        case Mode::Cell:
        case Mode::Caption:
            if (mode_ == Mode::Cell
                && isOneOf(tag, { GUMBO_TAG_CAPTION, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP, GUMBO_TAG_TBODY, GUMBO_TAG_TD,
                                  GUMBO_TAG_TFOOT, GUMBO_TAG_TH, GUMBO_TAG_THEAD, GUMBO_TAG_TR })) {
                const std::size_t td = inScope(GUMBO_TAG_TD, Scope::Table);
                // The mode does not say whether the cell is a td or a th, so both are tried.
                const std::size_t cell = td != npos ? td : inScope(GUMBO_TAG_TH, Scope::Table);
                if (cell == npos)
                    return Content::Markup;
                // A new cell, row or section ends the open cell; the tag is then placed from
                // Mode::Row.
                closeMarkedElement(cell, Mode::Row);
                continue;
            }
            if (mode_ == Mode::Caption
                && isOneOf(tag, { GUMBO_TAG_CAPTION, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP, GUMBO_TAG_TBODY, GUMBO_TAG_TD,
                                  GUMBO_TAG_TFOOT, GUMBO_TAG_TH, GUMBO_TAG_THEAD, GUMBO_TAG_TR })) {
                const std::size_t caption = inScope(GUMBO_TAG_CAPTION, Scope::Table);
                if (caption == npos)
                    return Content::Markup;
                closeMarkedElement(caption, Mode::Table);
                continue;
            }
            return inBodyStart(token);
        case Mode::Template:
            // These tags do not settle what kind of content the template holds, so the mode stays
            // undecided after them.
            if (isOneOf(tag, { GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_LINK, GUMBO_TAG_META,
                               GUMBO_TAG_NOFRAMES, GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_TEMPLATE,
                               GUMBO_TAG_TITLE }))
                return inBodyStart(token);
            // The first other tag decides: a tr makes the template act as a table body, a td as a
            // row, a div as a body. The choice is stored in the template's entry, so resetMode
            // comes back to it once an inner table or select has closed.
            if (isOneOf(tag, { GUMBO_TAG_CAPTION, GUMBO_TAG_COLGROUP, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD }))
                mode_ = Mode::Table;
            else if (tag == GUMBO_TAG_COL)
                mode_ = Mode::ColumnGroup;
            else if (tag == GUMBO_TAG_TR)
                mode_ = Mode::TableBody;
            else if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH)
                mode_ = Mode::Row;
            else
                mode_ = Mode::Body;
            top().reset = mode_; // the template's contents go on in this mode
            continue;
        case Mode::Table:
        case Mode::TableBody:
        case Mode::Row:
            // The three modes share the rules of in table further down. Row and TableBody first
            // take the tags that they treat in their own way; what they leave goes on to the
            // shared part.
            if (mode_ == Mode::Row) {
                if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
                    clearToRowContext();
                    pushHtml(token);
                    pushMarker();
                    mode_ = Mode::Cell;
                    return Content::Markup;
                }
                if (isOneOf(tag, { GUMBO_TAG_CAPTION, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP, GUMBO_TAG_TBODY,
                                   GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD, GUMBO_TAG_TR })) {
                    // Possible in a template that began with a td: its mode is Row with no tr
                    // open. The tag is then ignored.
                    if (inScope(GUMBO_TAG_TR, Scope::Table) == npos)
                        return Content::Markup;
                    clearToRowContext();
                    pop();
                    mode_ = Mode::TableBody;
                    continue;
                }
            }
            if (mode_ == Mode::TableBody) {
                if (tag == GUMBO_TAG_TR) {
                    clearToTableBodyContext();
                    pushHtml(token);
                    mode_ = Mode::Row;
                    return Content::Markup;
                }
                if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
                    clearToTableBodyContext();
                    // An implied row: the hash has to be given by hand, and length 0 says that
                    // there is no tag text to copy.
                    pushRaw(GUMBO_TAG_TR, Ns::Html, hashName("tr"), token.start, 0);
                    mode_ = Mode::Row;
                    continue;
                }
                if (isOneOf(tag, { GUMBO_TAG_CAPTION, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP, GUMBO_TAG_TBODY,
                                   GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD })) {
                    if (inScope(GUMBO_TAG_TBODY, Scope::Table) == npos && inScope(GUMBO_TAG_THEAD, Scope::Table) == npos
                        && inScope(GUMBO_TAG_TFOOT, Scope::Table) == npos)
                        return Content::Markup;
                    clearToTableBodyContext();
                    pop();
                    mode_ = Mode::Table;
                    continue;
                }
            }
            // In table.
            if (tag == GUMBO_TAG_CAPTION) {
                clearToTableContext();
                pushMarker();
                pushHtml(token);
                mode_ = Mode::Caption;
                return Content::Markup;
            }
            if (tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_COL) {
                clearToTableContext();
                if (tag == GUMBO_TAG_COLGROUP) {
                    pushHtml(token);
                    mode_ = Mode::ColumnGroup;
                    return Content::Markup;
                }
                // An implied colgroup; the next round finds ColumnGroup, where a col pushes
                // nothing.
                pushRaw(GUMBO_TAG_COLGROUP, Ns::Html, hashName("colgroup"), token.start, 0);
                mode_ = Mode::ColumnGroup;
                continue;
            }
            if (isTableSection(tag)) {
                clearToTableContext();
                pushHtml(token);
                mode_ = Mode::TableBody;
                return Content::Markup;
            }
            if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TR) {
                clearToTableContext();
                pushRaw(GUMBO_TAG_TBODY, Ns::Html, hashName("tbody"), token.start, 0);
                mode_ = Mode::TableBody;
                continue;
            }
            if (tag == GUMBO_TAG_TABLE) {
                const std::size_t table = inScope(GUMBO_TAG_TABLE, Scope::Table);
                if (table == npos)
                    return Content::Markup;
                // A table directly in a table does not nest. The open one closes, the mode becomes
                // that of the element around it, and the new tag is placed there, beside the
                // first.
                popTo(table);
                resetMode();
                continue;
            }
            if (isOneOf(tag, { GUMBO_TAG_STYLE, GUMBO_TAG_SCRIPT, GUMBO_TAG_TEMPLATE }))
                return inBodyStart(token);
            if (tag == GUMBO_TAG_FORM || tag == GUMBO_TAG_INPUT)
                return Content::Markup; // inserted and popped at once (or, foster-parented, void)
            // Anything else goes before the table, by the rules of in body.
            return inBodyStart(token);
        case Mode::ColumnGroup:
            if (tag == GUMBO_TAG_COL)
                return Content::Markup;
            if (tag == GUMBO_TAG_TEMPLATE)
                return inBodyStart(token);
            // In a template that began with a col there is no colgroup to close, so the tag is
            // ignored. Otherwise the colgroup ends and the tag goes by the rules of the table.
            if (!topIs(GUMBO_TAG_COLGROUP))
                return Content::Markup;
            pop();
            mode_ = Mode::Table;
            continue;
        case Mode::Select:
        case Mode::SelectInTable:
            if (mode_ == Mode::SelectInTable
                && isOneOf(tag, { GUMBO_TAG_CAPTION, GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT,
                                  GUMBO_TAG_THEAD, GUMBO_TAG_TR, GUMBO_TAG_TD, GUMBO_TAG_TH })) {
                // Part of a table's structure ends the select around it; the mode is reset only
                // after the pop, from the element that held the select.
                popToTag(GUMBO_TAG_SELECT);
                resetMode();
                continue;
            }
            if (tag == GUMBO_TAG_OPTION) {
                // Options do not nest: a second one closes the first.
                if (topIs(GUMBO_TAG_OPTION))
                    pop();
                pushHtml(token);
                return Content::Markup;
            }
            if (tag == GUMBO_TAG_OPTGROUP) {
                // The option has to go first: it lies on the optgroup, and with it still on top
                // the next test would not see the group.
                if (topIs(GUMBO_TAG_OPTION))
                    pop();
                if (topIs(GUMBO_TAG_OPTGROUP))
                    pop();
                pushHtml(token);
                return Content::Markup;
            }
            // A second select tag acts as the end tag of the first and opens nothing. input,
            // keygen and textarea close the select too, but are then placed outside it.
            if (tag == GUMBO_TAG_SELECT || tag == GUMBO_TAG_INPUT || tag == GUMBO_TAG_KEYGEN
                || tag == GUMBO_TAG_TEXTAREA) {
                if (inScope(GUMBO_TAG_SELECT, Scope::Select) == npos)
                    return Content::Markup;
                popToTag(GUMBO_TAG_SELECT);
                resetMode();
                if (tag == GUMBO_TAG_SELECT)
                    return Content::Markup;
                continue;
            }
            if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_TEMPLATE)
                return inBodyStart(token);
            return Content::Markup; // ignored
        }
    }
    return Content::Markup;
}

// The rules of the body, which the other modes fall back on for tags they do not treat themselves.
// Blocks close an open p and are pushed without reopening formatting, which is left to the text
// inside them; inline elements reopen it first, so that they end up within it.
Content Model::inBodyStart(const Token& token)
{
    const GumboTag tag = token.tag;
    switch (tag) {
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_FRAME:
        // The document has its html and body from the start, so these open nothing.
        return Content::Markup;
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TEXTAREA:
        // Not pushed: run() skips the text together with the end tag, so a push and a pop would
        // cancel out. Character references inside make no difference to where the text ends, so
        // these two can share RawText.
        return Content::RawText;
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
        return Content::RawText;
    case GUMBO_TAG_XMP:
        // xmp is skipped like the other raw text, but first closes a p and reopens formatting, and
        // those changes to the stack remain.
        closeP();
        reconstruct();
        return Content::RawText;
    case GUMBO_TAG_SCRIPT:
        return Content::Script;
    case GUMBO_TAG_TEMPLATE:
        pushHtml(token);
        // Keeps formatting from outside out of the template's contents.
        pushMarker();
        mode_ = Mode::Template;
        return Content::Markup;
    case GUMBO_TAG_LI:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT: {
        std::size_t walked = 0;
        // Looks for an open item that the new one ends. A second li closes the first, but in li,
        // ul, li the ul stops the search, so the inner item nests. dd and dt close one another.
        for (std::size_t i = stack_.size(); i-- > 2 && walked++ < LongestWalk;) {
            const Open& node = stack_[i];
            const bool match = node.ns == Ns::Html
                && (tag == GUMBO_TAG_LI ? node.tag == GUMBO_TAG_LI
                                        : (node.tag == GUMBO_TAG_DD || node.tag == GUMBO_TAG_DT));
            if (match) {
                generateImpliedEndTags(node.tag);
                popTo(i);
                break;
            }
            // address, div and p are special, yet an item is still found through them.
            if (isSpecial(node)
                && !(node.ns == Ns::Html && isOneOf(node.tag, { GUMBO_TAG_ADDRESS, GUMBO_TAG_DIV, GUMBO_TAG_P })))
                break;
        }
        closeP();
        pushHtml(token);
        return Content::Markup;
    }
    case GUMBO_TAG_BUTTON:
        // Buttons do not nest: a second one closes the first with everything in it.
        if (const std::size_t button = inScope(GUMBO_TAG_BUTTON, Scope::Default); button != npos) {
            generateImpliedEndTags();
            popTo(button);
        }
        reconstruct();
        pushHtml(token);
        return Content::Markup;
    case GUMBO_TAG_A:
        if (const std::size_t a = findFormatting(GUMBO_TAG_A); a != npos) {
            // Kept as the mark of the earlier anchor, because its index may no longer mean the
            // same entry after the agency has run.
            const std::size_t written = list_[a].start;
            adoptionAgency(token);
            // The earlier anchor leaves the list and the stack if the agency left it there.
            for (std::size_t i = list_.size(); i-- > 0;) {
                // The agency leaves the anchor alone when it is out of scope, as when a table lies
                // between the two: there is no marker, so it is found, but the table stops the
                // scope. Clones share the start and are passed over.
                if (!list_[i].dead && !list_[i].marker && list_[i].tag == GUMBO_TAG_A && !list_[i].clone
                    && list_[i].start == written) {
                    // Looked up before the kill, which breaks the link from the element to the
                    // entry.
                    const std::size_t element = stackIndexOf(i);
                    kill(i);
                    if (element != npos)
                        removeAt(element);
                    break;
                }
            }
        }
        reconstruct();
        pushFormatting(token);
        return Content::Markup;
    case GUMBO_TAG_NOBR:
        // First, so that a nobr waiting to be reopened is on the stack when the scope is tested.
        // It runs again below because the agency may have closed other formatting elements along
        // with the nobr.
        reconstruct();
        if (inScope(GUMBO_TAG_NOBR, Scope::Default) != npos) {
            adoptionAgency(token);
            reconstruct();
        }
        pushFormatting(token);
        return Content::Markup;
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_OBJECT:
        reconstruct();
        pushHtml(token);
        // Formatting opened before the object is not reopened inside it, and inBodyEnd clears back
        // to this marker.
        pushMarker();
        return Content::Markup;
    case GUMBO_TAG_TABLE:
        // In quirks mode a table goes inside an open p, otherwise the p ends before it.
        if (!quirks_)
            closeP();
        pushHtml(token);
        mode_ = Mode::Table;
        return Content::Markup;
    case GUMBO_TAG_HR:
        // Closes a p and leaves nothing open; hr is void, but does not reopen formatting as the
        // others do.
        closeP();
        return Content::Markup;
    case GUMBO_TAG_SELECT:
        reconstruct();
        pushHtml(token);
        mode_ = isTableMode(mode_) || mode_ == Mode::Caption || mode_ == Mode::Cell ? Mode::SelectInTable
                                                                                      : Mode::Select;
        return Content::Markup;
    case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_OPTION:
        if (topIs(GUMBO_TAG_OPTION))
            pop();
        reconstruct();
        pushHtml(token);
        return Content::Markup;
    case GUMBO_TAG_RB:
    case GUMBO_TAG_RTC:
    case GUMBO_TAG_RP:
    case GUMBO_TAG_RT:
        // Closes the part of the ruby before this one. rp and rt may stand inside an rtc and so
        // leave it open; rb and rtc close that as well.
        if (inScope(GUMBO_TAG_RUBY, Scope::Default) != npos)
            generateImpliedEndTags(tag == GUMBO_TAG_RP || tag == GUMBO_TAG_RT ? GUMBO_TAG_RTC : GUMBO_TAG_LAST);
        pushHtml(token);
        return Content::Markup;
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_SVG:
        reconstruct();
        if (!token.selfClosing)
            pushRaw(tag, tag == GUMBO_TAG_SVG ? Ns::Svg : Ns::MathMl, token.name, token.start,
                    static_cast<std::uint32_t>(token.end - token.start));
        return Content::Markup;
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
        return Content::Markup; // ignored in body
    default:
        break;
    }
    if (isVoid(tag)) {
        // The reopened formatting elements stay on the stack although the void element does not.
        reconstruct();
        return Content::Markup;
    }
    if (isHeading(tag)) {
        closeP();
        // Only the top is looked at: h2 directly in h1 closes the h1, but with a b in between the
        // headings nest.
        if (top().ns == Ns::Html && isHeading(top().tag))
            pop();
        pushHtml(token);
        return Content::Markup;
    }
    if (closesP(tag)) {
        closeP();
        pushHtml(token);
        // After plaintext no tag is read any more, so run() stops there.
        return tag == GUMBO_TAG_PLAINTEXT ? Content::PlainText : Content::Markup;
    }
    reconstruct();
    if (isFormatting(tag)) {
        // Notes how deep the stack was when formatting went too deep, before this element is
        // pushed. run() ends the scan right after this tag.
        if (stack_.size() > PageScan::DeepestFormatting && tag != GUMBO_TAG_A && tag != GUMBO_TAG_NOBR
            && !plan_.deepFormatting)
            plan_.deepFormatting = stack_.size();
        pushFormatting(token);
        return Content::Markup;
    }
    pushHtml(token);
    return Content::Markup;
}

// Applies one end tag. A continue means that an inner element has closed and the tag still has to
// reach its own: a table end tag in a cell goes through Cell, Row, TableBody and Table, closing
// td, tr, tbody and finally the table.
void Model::endTag(const Token& token)
{
    for (int reprocess = 0; reprocess < 8; ++reprocess) {
        if (top().ns != Ns::Html) {
            if (token.tag == GUMBO_TAG_BR || token.tag == GUMBO_TAG_P) {
                while (stack_.size() > 2 && top().ns != Ns::Html && !top().mathText && !top().integration)
                    pop();
                continue;
            }
            std::size_t walked = 0;
            // Looks at the top's namespace and not at inForeign, because an integration point is
            // itself foreign and has to be closable from here.
            for (std::size_t i = stack_.size(); i-- > 2 && walked++ < LongestWalk;) {
                const Open& node = stack_[i];
                if (node.ns == Ns::Html)
                    break; // by the rules of the insertion mode
                // By the hash of the lowercased name, so the end tag may differ in case and the
                // name need not be one that Gumbo knows.
                if (node.name == token.name) {
                    popTo(i);
                    return;
                }
            }
        }
        const GumboTag tag = token.tag;
        switch (mode_) {
        case Mode::Body:
            inBodyEnd(token);
            return;
        case Mode::Cell:
            if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
                // Looks for the cell of the tag's own kind: a th end tag does not close a td.
                const std::size_t cell = inScope(tag, Scope::Table);
                if (cell == npos)
                    return;
                closeMarkedElement(cell, Mode::Row);
                return;
            }
            if (isOneOf(tag, { GUMBO_TAG_BODY, GUMBO_TAG_CAPTION, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP, GUMBO_TAG_HTML }))
                return;
            if (isOneOf(tag, { GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD, GUMBO_TAG_TR })) {
                // Without an open element of that kind in the table, the tag must not close the
                // cell either.
                if (inScope(tag, Scope::Table) == npos)
                    return;
                const std::size_t td = inScope(GUMBO_TAG_TD, Scope::Table);
                const std::size_t cell = td != npos ? td : inScope(GUMBO_TAG_TH, Scope::Table);
                if (cell == npos)
                    return;
                closeMarkedElement(cell, Mode::Row);
                continue;
            }
            inBodyEnd(token);
            return;
        case Mode::Caption:
            if (tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_TABLE) {
                const std::size_t caption = inScope(GUMBO_TAG_CAPTION, Scope::Table);
                if (caption == npos)
                    return;
                closeMarkedElement(caption, Mode::Table);
                if (tag == GUMBO_TAG_CAPTION)
                    return;
                // A table end tag has only closed the caption so far; the next round closes the
                // table.
                continue;
            }
            if (isOneOf(tag, { GUMBO_TAG_BODY, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP, GUMBO_TAG_HTML, GUMBO_TAG_TBODY,
                               GUMBO_TAG_TD, GUMBO_TAG_TFOOT, GUMBO_TAG_TH, GUMBO_TAG_THEAD, GUMBO_TAG_TR }))
                return;
            inBodyEnd(token);
            return;
        case Mode::Row:
            if (tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TABLE || isTableSection(tag)) {
                // Both are needed: the element that the tag names, and a row to close on the way
                // to it.
                if (inScope(tag, Scope::Table) == npos || inScope(GUMBO_TAG_TR, Scope::Table) == npos)
                    return;
                clearToRowContext();
                pop();
                mode_ = Mode::TableBody;
                if (tag == GUMBO_TAG_TR)
                    return;
                continue;
            }
            [[fallthrough]];
        case Mode::TableBody:
            // Row falls in here only with tags that this test does not take, so for the rest both
            // modes go on to the rules of Table.
            if (mode_ == Mode::TableBody && (isTableSection(tag) || tag == GUMBO_TAG_TABLE)) {
                if (tag != GUMBO_TAG_TABLE && inScope(tag, Scope::Table) == npos)
                    return;
                if (tag == GUMBO_TAG_TABLE && inScope(GUMBO_TAG_TBODY, Scope::Table) == npos
                    && inScope(GUMBO_TAG_THEAD, Scope::Table) == npos && inScope(GUMBO_TAG_TFOOT, Scope::Table) == npos)
                    return;
                // Closes whichever section is open, even when the end tag names another one that
                // is in scope.
                clearToTableBodyContext();
                pop();
                mode_ = Mode::Table;
                if (tag != GUMBO_TAG_TABLE)
                    return;
                continue;
            }
            [[fallthrough]];
        case Mode::Table:
            if (tag == GUMBO_TAG_TABLE) {
                const std::size_t table = inScope(GUMBO_TAG_TABLE, Scope::Table);
                if (table == npos)
                    return;
                popTo(table);
                // The mode comes from the element that held the table: Cell for a table nested in
                // a td, Body for one in a div.
                resetMode();
                return;
            }
            if (isOneOf(tag, { GUMBO_TAG_BODY, GUMBO_TAG_CAPTION, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP, GUMBO_TAG_HTML,
                               GUMBO_TAG_TBODY, GUMBO_TAG_TD, GUMBO_TAG_TFOOT, GUMBO_TAG_TH, GUMBO_TAG_THEAD,
                               GUMBO_TAG_TR }))
                return;
            inBodyEnd(token);
            return;
        case Mode::ColumnGroup:
            if (tag == GUMBO_TAG_COLGROUP) {
                if (topIs(GUMBO_TAG_COLGROUP)) {
                    pop();
                    mode_ = Mode::Table;
                }
                return;
            }
            if (tag == GUMBO_TAG_COL)
                return;
            if (tag == GUMBO_TAG_TEMPLATE) {
                inBodyEnd(token);
                return;
            }
            // Without a colgroup on top, as in a template that began with a col, the tag is
            // ignored.
            if (!topIs(GUMBO_TAG_COLGROUP))
                return;
            pop();
            mode_ = Mode::Table;
            continue;
        case Mode::Select:
        case Mode::SelectInTable:
            if (mode_ == Mode::SelectInTable
                && isOneOf(tag, { GUMBO_TAG_CAPTION, GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT,
                                  GUMBO_TAG_THEAD, GUMBO_TAG_TR, GUMBO_TAG_TD, GUMBO_TAG_TH })) {
                // Table scope looks past the select. If the element is open around it, the select
                // closes and the tag is read again outside; otherwise the tag is ignored and the
                // select stays.
                if (inScope(tag, Scope::Table) == npos)
                    return;
                popToTag(GUMBO_TAG_SELECT);
                resetMode();
                continue;
            }
            if (tag == GUMBO_TAG_OPTGROUP) {
                // An optgroup end tag may leave out that of the last option, but only one lying
                // directly on the group. The size test keeps the lower index at 2 or above, clear
                // of html and body.
                if (topIs(GUMBO_TAG_OPTION) && stack_.size() > 3 && isHtml(stack_.size() - 2, GUMBO_TAG_OPTGROUP))
                    pop();
                if (topIs(GUMBO_TAG_OPTGROUP))
                    pop();
            } else if (tag == GUMBO_TAG_OPTION) {
                if (topIs(GUMBO_TAG_OPTION))
                    pop();
            } else if (tag == GUMBO_TAG_SELECT) {
                if (inScope(GUMBO_TAG_SELECT, Scope::Select) != npos) {
                    popToTag(GUMBO_TAG_SELECT);
                    resetMode();
                }
            } else if (tag == GUMBO_TAG_TEMPLATE) {
                inBodyEnd(token);
            }
            return;
        case Mode::Template:
            if (tag == GUMBO_TAG_TEMPLATE)
                inBodyEnd(token);
            return;
        }
    }
}

// The body's rules for end tags. Blocks, p, list items, headings and object are first looked up in
// a scope; if the element is not there the tag is ignored, otherwise it closes with all that lies
// above it.
void Model::inBodyEnd(const Token& token)
{
    const GumboTag tag = token.tag;
    if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_HTML)
        return; // the stack stays as it is; later content goes on in the body
    if (tag == GUMBO_TAG_TEMPLATE) {
        std::size_t template_ = npos;
        // Searches the whole stack without scope stops, so a template end tag is found through
        // tables, cells and foreign content.
        for (std::size_t i = stack_.size(); i-- > 2;) {
            if (isHtml(i, GUMBO_TAG_TEMPLATE)) {
                template_ = i;
                break;
            }
        }
        if (template_ == npos)
            return;
        popTo(template_);
        clearToLastMarker();
        // Last, since it reads the mode from the element that is on top once the template has
        // gone.
        resetMode();
        return;
    }
    if (isBlockEnd(tag)) {
        const std::size_t element = inScope(tag, Scope::Default);
        if (element == npos)
            return;
        generateImpliedEndTags();
        // Elements left open inside go too: the end tag of a div pops a span that was never
        // closed.
        popTo(element);
        return;
    }
    if (tag == GUMBO_TAG_P) {
        const std::size_t p = inScope(GUMBO_TAG_P, Scope::Button);
        if (p == npos)
            return; // an empty p, opened and closed
        generateImpliedEndTags(GUMBO_TAG_P);
        popTo(p);
        return;
    }
    if (tag == GUMBO_TAG_LI || tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) {
        // For li, an open ul or ol ends the scope: directly inside a nested list the end tag does
        // not close the outer item.
        const std::size_t element = inScope(tag, tag == GUMBO_TAG_LI ? Scope::ListItem : Scope::Default);
        if (element == npos)
            return;
        generateImpliedEndTags(tag);
        popTo(element);
        return;
    }
    if (isHeading(tag)) {
        const std::size_t heading = headingInScope();
        if (heading == npos)
            return;
        generateImpliedEndTags();
        popTo(heading);
        return;
    }
    if (isFormatting(tag)) {
        // False means that the list has no entry for this tag; an element may still be open, and
        // is then closed like any other.
        if (!adoptionAgency(token))
            anyOtherEnd(token);
        return;
    }
    if (tag == GUMBO_TAG_APPLET || tag == GUMBO_TAG_MARQUEE || tag == GUMBO_TAG_OBJECT) {
        const std::size_t element = inScope(tag, Scope::Default);
        if (element == npos)
            return;
        generateImpliedEndTags();
        popTo(element);
        // Ends the effect of the marker set by the start tag and drops the formatting entries made
        // inside.
        clearToLastMarker();
        return;
    }
    if (tag == GUMBO_TAG_BR) {
        reconstruct(); // as a <br>
        return;
    }
    anyOtherEnd(token);
}

// Closes the nearest match and all above it, unless a special element lies in between: with span,
// div open, a span end tag reaches the div first and does nothing.
void Model::anyOtherEnd(const Token& token)
{
    std::size_t walked = 0;
    for (std::size_t i = stack_.size(); i-- > 2 && walked++ < LongestWalk;) {
        const Open& node = stack_[i];
        // Unknown elements share one tag value, so for them the name's hash has to match as well.
        const bool match = node.ns == Ns::Html
            && (token.tag != GUMBO_TAG_UNKNOWN ? node.tag == token.tag
                                               : node.tag == GUMBO_TAG_UNKNOWN && node.name == token.name);
        if (match) {
            generateImpliedEndTags(node.tag);
            popTo(i);
            return;
        }
        if (isSpecial(node))
            return;
    }
}

// A boundary goes where an <object> becomes an HTML element of the current node.
bool Model::allowsBoundary() const
{
    // In the table modes an object would end up outside the table, and in a select it would be
    // ignored, so neither place can take one.
    if (mode_ != Mode::Body && mode_ != Mode::Cell && mode_ != Mode::Caption)
        return false;
    const Open& node = top();
    // The current node must be HTML or let HTML in; elsewhere in foreign content the object would
    // become a foreign element.
    return node.ns == Ns::Html || node.integration || node.mathText;
}

// Reads the tag whose "<" (or "</") is at; false at the end of the page.
bool Model::readTag(std::size_t at, bool end, Token& token, std::size_t& next)
{
    // On success the token is complete and next is one past the ">". On false next is untouched
    // and the token is only partly filled, so callers stop. The token's views point into the page.
    const std::size_t size = static_cast<std::size_t>(page_.size());
    const char* const data = page_.constData();
    std::size_t j = at + (end ? 2 : 1);
    const std::size_t nameStart = j;
    while (j < size && !isWhitespace(data[j]) && data[j] != '/' && data[j] != '>')
        ++j;
    const std::string_view name(data + nameStart, j - nameStart);
    token.tag = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
    token.name = hashName(name);
    token.start = at;
    token.selfClosing = false;
    token.attributes.clear();
    const std::size_t attributesStart = j;
    // Attributes as the tokenizer reads them: a quote opens a value only right after "=".
    while (true) {
        while (j < size && (isWhitespace(data[j]) || data[j] == '/')) {
            // Only a slash right before the ">" closes the element; one elsewhere separates
            // attributes as whitespace does. j is left on the ">", which ends the outer loop.
            if (data[j] == '/' && j + 1 < size && data[j + 1] == '>') {
                token.selfClosing = true;
                ++j;
                break;
            }
            ++j;
        }
        if (j >= size)
            return false;
        if (data[j] == '>')
            break;
        const std::size_t attrName = j;
        ++j; // a first "=" belongs to the name
        while (j < size && !isWhitespace(data[j]) && data[j] != '/' && data[j] != '>' && data[j] != '=')
            ++j;
        Attribute attribute { std::string_view(data + attrName, j - attrName), {} };
        while (j < size && isWhitespace(data[j]))
            ++j;
        // Whitespace may stand on both sides of the "=". Without a "=" the attribute keeps an
        // empty value and the next round starts a new one.
        if (j < size && data[j] == '=') {
            ++j;
            while (j < size && isWhitespace(data[j]))
                ++j;
            if (j >= size)
                return false;
            if (data[j] == '"' || data[j] == '\'') {
                // A quoted value may hold ">" and "<", which is why the end of a tag cannot be
                // found by searching for the next ">". Without a closing quote the tag runs to the
                // end of the page.
                const char* close = static_cast<const char*>(std::memchr(data + j + 1, data[j], size - j - 1));
                if (close == nullptr)
                    return false;
                attribute.value = std::string_view(data + j + 1, static_cast<std::size_t>(close - data) - j - 1);
                j = static_cast<std::size_t>(close - data) + 1;
            } else if (data[j] != '>') {
                // An unquoted value takes slashes along: with href=/x/ right before the ">", the
                // value is /x/ and the tag is not self-closing.
                const std::size_t value = j;
                while (j < size && !isWhitespace(data[j]) && data[j] != '>')
                    ++j;
                attribute.value = std::string_view(data + value, j - value);
            }
        }
        token.attributes.push_back(attribute);
    }
    token.end = j + 1;
    // Taken over the raw text, so no attribute has to be compared one by one when pushFormatting
    // looks for entries alike.
    token.attributeHash = hashName(std::string_view(data + attributesStart, j - attributesStart));
    next = j + 1;
    return true;
}

// Where the text of a text-only element ends: at its end tag, or npos. A
// script's text holds escapes ("<!--" up to "-->") within which a "<script"
// makes its end tag end only the escape.
std::size_t Model::skipText(std::size_t from, std::string_view name, bool script) const
{
    const std::size_t size = static_cast<std::size_t>(page_.size());
    const char* const data = page_.constData();
    auto namedAt = [&](std::size_t at) {
        if (at + name.size() > size)
            return false;
        // Only the page's side is lowercased; name has to come in lowercase.
        for (std::size_t k = 0; k < name.size(); ++k) {
            if (Text::lowerAscii(data[at + k]) != name[k])
                return false;
        }
        const std::size_t after = at + name.size();
        // The name must end here: scripts does not count as the end tag of a script. The end of
        // the page ends the name too.
        return after >= size || isWhitespace(data[after]) || data[after] == '/' || data[after] == '>';
    };
    bool escaped = false;
    bool doubleEscaped = false;
    for (std::size_t i = from; i < size; ++i) {
        const char c = data[i];
        if (script && c == '-' && escaped && i + 2 < size && data[i + 1] == '-' && data[i + 2] == '>') {
            // The end of the escape ends both levels; from here the next end tag counts again.
            escaped = doubleEscaped = false;
            i += 2;
            continue;
        }
        if (c != '<')
            continue;
        if (script && !escaped && i + 3 < size && std::memcmp(data + i, "<!--", 4) == 0) {
            escaped = true;
            i += 3;
            continue;
        }
        if (i + 1 < size && data[i + 1] == '/' && namedAt(i + 2)) {
            // In a script with an escape that holds a complete inner script, the inner start tag
            // sets doubleEscaped, the first end tag only clears it, and the second is the one
            // returned. Outside scripts the flag is never set, so the first end tag counts.
            if (!doubleEscaped)
                return i;
            doubleEscaped = false;
        } else if (script && escaped && namedAt(i + 1)) {
            doubleEscaped = true;
        }
    }
    return npos;
}

// A place where the rest of the page can be read as a document of its own.
void Model::checkPiece(std::size_t at, const Token& token)
{
    // 0 means that no pieces are wanted. The scan only moves forward, so at is never before
    // lastPiece_ and the subtraction cannot wrap. With pieceBytes 1000 and the last piece at 5000,
    // start tags before 6000 are passed over.
    if (pieceBytes_ == 0 || at - lastPiece_ < pieceBytes_)
        return;
    // The context is a plain row of start tags after a body tag, so a place within a table, a
    // select or foreign content is not taken.
    if (mode_ != Mode::Body || tables_ != 0 || selects_ != 0 || foreign_ != 0)
        return;
    // No formatting element is to be reopened, but an anchor on top that this
    // start tag of an anchor closes.
    std::size_t open = stack_.size();
    const bool anchorCloses = token.tag == GUMBO_TAG_A && topIs(GUMBO_TAG_A) && top().listed >= 0;
    // The anchor is left out of the context: in the whole page the tag at this place would close
    // it at once.
    if (anchorCloses)
        --open;
    for (std::size_t i = 0; i < list_.size(); ++i) {
        const Formatting& entry = list_[i];
        if (entry.dead)
            continue;
        // A marker or any other live entry rules the place out, since a new document would start
        // with an empty list and not reopen it.
        if (entry.marker || !anchorCloses || static_cast<std::int32_t>(i) != top().listed)
            return;
    }
    QByteArray context = doctype_;
    context += "<body>";
    for (std::size_t i = 2; i < open; ++i) {
        const Open& node = stack_[i];
        // One such element anywhere on the stack is enough to refuse the place. Length 0 means
        // that there is no start tag text in the page to repeat.
        if (node.length == 0 || node.ns != Ns::Html || node.listed >= 0
            || isOneOf(node.tag, { GUMBO_TAG_APPLET, GUMBO_TAG_OBJECT, GUMBO_TAG_MARQUEE, GUMBO_TAG_BUTTON,
                                   GUMBO_TAG_FORM, GUMBO_TAG_RUBY, GUMBO_TAG_RB, GUMBO_TAG_RT, GUMBO_TAG_RP,
                                   GUMBO_TAG_RTC, GUMBO_TAG_NOSCRIPT, GUMBO_TAG_PRE, GUMBO_TAG_LISTING })
            || isHeading(node.tag))
            return;
        // The start tag goes in exactly as written, attributes included, so that reading the
        // context opens the same elements again.
        context.append(page_.constData() + node.start, static_cast<qsizetype>(node.length));
        if (static_cast<std::size_t>(context.size()) > LongestContext)
            return; // written again before every piece, it would cost more than the piece
    }
    // Reached only when nothing spoke against the place. A refusal leaves lastPiece_ alone, so the
    // very next start tag is tried again.
    plan_.pieces.push_back({ at, context });
    lastPiece_ = at;
}

// One pass over the page. A round takes the text up to the next "<" and then whatever stands
// there. Leaving the loop early ends the scan with the plan as it is so far: at something that
// never closes, after plaintext or too deep formatting, or at a cut.
PagePlan Model::run()
{
    const std::size_t size = static_cast<std::size_t>(page_.size());
    const char* const data = page_.constData();
    // A page that opens with the standard's doctype is read in no-quirks mode;
    // the doctype opens every piece too.
    {
        std::size_t i = 0;
        while (i < size && isWhitespace(data[i]))
            ++i;
        static constexpr std::string_view Doctype = "<!doctype";
        bool doctype = i + Doctype.size() <= size;
        for (std::size_t k = 0; doctype && k < Doctype.size(); ++k)
            doctype = Text::lowerAscii(data[i + k]) == Doctype[k];
        if (doctype) {
            const char* close = static_cast<const char*>(std::memchr(data + i, '>', size - i));
            if (close != nullptr) {
                doctype_ = QByteArray(data + i, static_cast<qsizetype>(close - (data + i)) + 1);
                std::string_view rest(doctype_.constData() + Doctype.size(),
                                      static_cast<std::size_t>(doctype_.size()) - Doctype.size() - 1);
                while (!rest.empty() && isWhitespace(rest.front()))
                    rest.remove_prefix(1);
                while (!rest.empty() && isWhitespace(rest.back()))
                    rest.remove_suffix(1);
                // The usual doctype has 15 characters; without the 9 of the keyword and the ">", 5
                // remain, a space and html, and trimming leaves 4. Anything longer after the
                // keyword keeps quirks mode.
                quirks_ = !(rest.size() == 4 && hashName(rest) == hashName("html"));
            }
        }
    }
    Token token;
    // Starts at the top again: the doctype is passed over further down, like other text that
    // begins with "<!" and is no comment.
    std::size_t i = 0;
    while (i < size) {
        const char* lt = static_cast<const char*>(std::memchr(data + i, '<', size - i));
        const std::size_t at = lt == nullptr ? size : static_cast<std::size_t>(lt - data);
        if (at > i) {
            bool blank = true;
            for (std::size_t k = i; k < at && blank; ++k)
                blank = isWhitespace(data[k]);
            text(blank);
        }
        if (at >= size)
            break;
        const char next = at + 1 < size ? data[at + 1] : '\0';
        if (next == '!') {
            if (at + 3 < size && data[at + 2] == '-' && data[at + 3] == '-') {
                // A comment ends at "-->" or "--!>"; "<!-->" and "<!--->" are empty ones.
                std::size_t end = npos;
                if (at + 4 < size && data[at + 4] == '>')
                    end = at + 5;
                else if (at + 5 < size && data[at + 4] == '-' && data[at + 5] == '>')
                    end = at + 6;
                else {
                    for (std::size_t k = at + 4; k + 2 < size; ++k) {
                        if (data[k] == '-' && data[k + 1] == '-') {
                            if (data[k + 2] == '>') {
                                end = k + 3;
                                break;
                            }
                            if (data[k + 2] == '!' && k + 3 < size && data[k + 3] == '>') {
                                end = k + 4;
                                break;
                            }
                        }
                    }
                }
                // A comment that never closes takes the rest of the page with it.
                if (end == npos)
                    break;
                i = end;
                continue;
            }
            // CDATA exists only in foreign content; in HTML the same characters are a bogus
            // comment that ends at the first ">", so the section is not looked for there.
            if (inForeign(nullptr) && at + 9 <= size && std::memcmp(data + at, "<![CDATA[", 9) == 0) {
                const QByteArray close("]]>");
                const qsizetype end = page_.indexOf(close, static_cast<qsizetype>(at + 9));
                if (end < 0)
                    break;
                text(false);
                i = static_cast<std::size_t>(end) + 3;
                continue;
            }
        }
        const bool end = next == '/';
        // The character that would start the tag's name, or a null at the end of the page; only an
        // ASCII letter there makes a tag.
        const char first = at + (end ? 2 : 1) < size ? data[at + (end ? 2 : 1)] : '\0';
        if (!Text::isAsciiAlpha(first)) {
            // A "!" or "?" after the "<", or an end tag whose name does not begin with a letter,
            // is skipped up to the next ">". A "<" before a space or digit, as in a < b, is text
            // instead.
            if (next == '!' || next == '?' || (end && first != '>' && first != '\0')) {
                const char* close = static_cast<const char*>(std::memchr(data + at + 1, '>', size - at - 1));
                if (close == nullptr)
                    break;
                i = static_cast<std::size_t>(close - data) + 1; // a bogus comment
            } else if (end && first == '>') {
                i = at + 3; // "</>" is nothing
            } else {
                text(false); // a "<" of text
                i = at + 1;
            }
            continue;
        }
        std::size_t after = 0;
        if (!readTag(at, end, token, after))
            break; // the tag runs to the end of the page: the tokenizer drops it
        i = after;
        if (end) {
            endTag(token);
            continue;
        }
        // Before the tag is applied, because a piece begins with this tag and needs the state in
        // front of it.
        checkPiece(at, token);
        // The tag at the cut is not applied, so cutDepth is the size of the stack in front of it,
        // html and body included.
        if (tables_ >= PageScan::DeepestTables || tooMuchFormatting_) {
            plan_.cut = at;
            plan_.cutDepth = stack_.size();
            break;
        }
        if (stack_.size() >= PageScan::DeepNesting && runAboveBoundary() >= PageScan::BoundaryRun
            && !inForeign(&token) && allowsBoundary()) {
            // Goes through the model the way a written object would: formatting is reopened below
            // it, a marker is set, and the run above the boundary falls back to 0. The tag just
            // read is then applied inside it. Its text is empty, so its length on the stack is 0.
            Token boundary;
            boundary.tag = GUMBO_TAG_OBJECT;
            boundary.name = hashName("object");
            boundary.start = at;
            boundary.end = at;
            inBodyStart(boundary);
            plan_.boundaries.push_back(at);
        } else if (runAboveBoundary() >= PageScan::CutRun) {
            // No boundary could be placed here, for instance inside a table row or a select, and
            // the run has reached its limit, so the scan ends at this tag.
            plan_.cut = at;
            plan_.cutDepth = stack_.size();
            break;
        }
        const Content content = startTag(token);
        if (plan_.deepFormatting)
            break;
        if (content == Content::PlainText)
            break;
        if (content == Content::RawText || content == Content::Script) {
            // Read from the page again and lowercased, because skipText expects it so and the
            // token keeps only the hash.
            std::string name;
            for (std::size_t k = at + 1; k < size && !isWhitespace(data[k]) && data[k] != '/' && data[k] != '>'; ++k)
                name += Text::lowerAscii(data[k]);
            const std::size_t close = skipText(i, name, content == Content::Script);
            if (close == npos)
                break; // text to the end of the page
            // The end tag is read only to move i past it. It is not given to endTag, since no
            // element was pushed for the start tag.
            Token endToken;
            if (!readTag(close, true, endToken, i))
                break;
        }
    }
    // plan_ is a member, so without the move it would be copied.
    return std::move(plan_);
}

} // namespace

// The model lives for this call only and refers to page without copying it. A pieceBytes of 0
// gives a plan without pieces; cuts and boundaries are still worked out.
PagePlan PageScan::plan(const QByteArray& page, std::size_t pieceBytes)
{
    Model model(page, pieceBytes);
    return model.run();
}

} // namespace sorvane
