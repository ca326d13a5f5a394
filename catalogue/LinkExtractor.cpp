#include "catalogue/LinkExtractor.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <memory>
#include <new>
#include <stdexcept>

namespace sorvane {

namespace {

struct HtmlDocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using HtmlDocPtr = std::unique_ptr<xmlDoc, HtmlDocDeleter>;

struct HtmlParserCtxtDeleter {
    void operator()(htmlParserCtxt* ctxt) const { htmlFreeParserCtxt(ctxt); }
};
using HtmlParserCtxtPtr = std::unique_ptr<htmlParserCtxt, HtmlParserCtxtDeleter>;

struct XmlCharDeleter {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharDeleter>;

// libxml2's global state must be set up once before the first parse; a
// function-local static makes that thread-safe.
void EnsureLibxmlInitialised()
{
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
}

QString FromXml(const xmlChar* text)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(text));
}

// The text arrives decoded: IGNORE_ENC keeps a meta charset from re-decoding it.
// HUGE lifts the 256-level nesting limit, past which everything would be dropped;
// libxml2 2.9 names that bit only as XML_PARSE_HUGE (HTML_PARSE_HUGE came later,
// with the same value), and its HTML parser honours it.
constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING
    | HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;

HtmlDocPtr ParsePage(const QString& pageText)
{
    // libxml2 takes a NUL byte for the end of the input; as HTML readers do,
    // a NUL stands for U+FFFD so that the rest of the page is still read.
    QString text = pageText;
    text.replace(QChar(0), QChar(QChar::ReplacementCharacter));
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return nullptr; // an empty page has no elements
    if (utf8.size() > INT_MAX)
        throw std::length_error("page text too large for the HTML parser");

    EnsureLibxmlInitialised();
    HtmlParserCtxtPtr ctxt(htmlNewParserCtxt());
    if (!ctxt)
        throw std::bad_alloc();
    // Naming UTF-8 matters as much as IGNORE_ENC: without it libxml2 2.9 guesses
    // the encoding from a charset in the raw bytes before it looks at the options.
    HtmlDocPtr doc(htmlCtxtReadMemory(ctxt.get(), utf8.constData(), static_cast<int>(utf8.size()),
                                      nullptr, "UTF-8", kParseOptions));
    // Recovery yields a document for any input; none comes only for input
    // without content (blanks only) or when memory runs out.
    if (!doc && ctxt->errNo == XML_ERR_NO_MEMORY)
        throw std::bad_alloc();
    return doc;
}

QString UpperAscii(const QString& name)
{
    QString upper = name;
    for (QChar& c : upper) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - ('a' - 'A'));
    }
    return upper;
}

PageElement MakeElement(xmlNode* node)
{
    PageElement element;
    element.tagName = UpperAscii(FromXml(node->name));
    if (element.tagName == QLatin1String("A")) {
        // The HTML parser lowers attribute names, so "HREF" is found too.
        if (xmlHasProp(node, BAD_CAST "href") != nullptr) {
            XmlCharPtr value(xmlGetProp(node, BAD_CAST "href"));
            if (!value)
                throw std::bad_alloc();
            element.href = FromXml(value.get());
        }
    }
    return element;
}

// Pre-order walk over next/parent pointers: no recursion, so a deeply
// nested page does not grow the stack.
void WalkElements(xmlNode* first, const std::function<void(const PageElement&)>& visit)
{
    xmlNode* node = first;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE) {
            visit(MakeElement(node));
            if (node->children != nullptr) {
                node = node->children;
                continue;
            }
        }
        while (node != nullptr && node->next == nullptr) {
            node = node->parent;
            if (node != nullptr && node->type != XML_ELEMENT_NODE)
                node = nullptr; // back at the document node
        }
        if (node != nullptr)
            node = node->next;
    }
}

} // namespace

QString JoinPageLines(const QStringList& lines)
{
    QString text;
    for (const QString& line : lines) {
        text += line;
        text += QLatin1String("\r\n");
    }
    return text;
}

QStringList SplitPageLines(const QString& text)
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

void WalkPageElements(const QString& pageText, const std::function<void(const PageElement&)>& visit)
{
    const HtmlDocPtr doc = ParsePage(pageText);
    if (!doc)
        return;
    WalkElements(doc->children, visit);
}

} // namespace sorvane
