#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>

namespace sorvane {

// The lines of a page joined into one text, each line (the last included) followed by CR LF.
QString joinPageLines(const QStringList& lines);
// A body split into lines at CR LF, LF or CR (as a string list takes a text).
QStringList splitPageLines(const QString& text);

// One element of a parsed page, in document order.
struct PageElement {
    QString tagName;               // upper case, e.g. "A"
    std::optional<QString> href;   // for anchors with an href attribute: character references decoded
};

// What reading a page took, for the bounds on hostile pages.
struct PageCost {
    std::size_t pageBytes = 0;        // the page as UTF-8
    std::size_t peakBytes = 0;        // the parser's memory at its height
    std::size_t elements = 0;         // elements visited
    std::size_t longestScopeWalk = 0; // open elements a scope check of the tree builder crossed at most
    bool guarded = false;             // scope boundaries were put into a page nested that deep
    bool cut = false;                 // read only up to readBytes: past it the page nests deeper than any guard holds
    std::size_t readBytes = 0;        // the page's bytes read
    std::size_t pieces = 0;           // documents the page was read as, one after another
};

// A page that cannot be read within the bounds: the parser would need more
// memory than a small multiple of the page's size, or the page opens a
// formatting element so deep that every later token would search the stack of
// open elements down to it. what() gives the reason.
class PageUnreadable : public std::runtime_error {
public:
    PageUnreadable(const QString& reason, const PageCost& cost)
        : std::runtime_error(reason.toStdString())
        , cost_(cost)
    {
    }
    // What the attempt took before it was given up.
    const PageCost& cost() const { return cost_; }

private:
    PageCost cost_;
};

// The page text as UTF-8 with every line break (CR LF, LF or CR) made CR LF and
// one after the last line: the UTF-8 of joinPageLines(splitPageLines(text)),
// built without the list of lines.
QByteArray pageUtf8(const QString& text);

// Parses the page text as a browser does (the HTML standard's tokenizer and
// tree builder, through gumbo) and calls visit for every element in document
// order. Anchors come one per "<a" start tag of the page, in the order the tags
// stand in the text: copies the tree builder makes of a misnested anchor are
// left out, and an anchor it moves (out of a table) keeps its place among the
// anchors. Exceptions from visit propagate; the document is freed on every
// path. Iterative: deep nesting does not grow the stack.
//
// The page's cost follows its size: a scan of its nesting puts scope
// boundaries into a page nested far deeper than browsers nest, so that the
// tree builder's scope checks stay short; where the nesting grows past where
// any boundary can go, the page is read up to there and the cost says it was
// cut. A long page is read in pieces where its scan finds only plain elements
// open, each piece a document of its own that opens them again, so that the
// parser's tree follows the piece. Throws PageUnreadable for a page it cannot
// read within its bounds (before any visit when the scan finds it so; a piece
// past the parser's budget after the visits of the pieces before it).
PageCost walkPageElements(const QString& pageText, const std::function<void(const PageElement&)>& visit);
// The same for a page already in UTF-8 (taken over, so that only one copy is held).
PageCost walkPageBytes(QByteArray utf8, const std::function<void(const PageElement&)>& visit);

} // namespace sorvane
