#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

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

// Parses the page text as a browser does (the HTML standard's tokenizer and
// tree builder, through gumbo) and calls visit for every element in document
// order. Anchors come one per "<a" start tag of the page, in the order the tags
// stand in the text: copies the tree builder makes of a misnested anchor are
// left out, and an anchor it moves (out of a table) keeps its place among the
// anchors. Exceptions from visit propagate; the document is freed on every
// path. Iterative: deep nesting does not grow the stack.
void walkPageElements(const QString& pageText, const std::function<void(const PageElement&)>& visit);

} // namespace sorvane
