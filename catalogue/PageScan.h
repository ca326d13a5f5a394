#pragma once

#include <QByteArray>

#include <cstddef>
#include <optional>
#include <vector>

namespace sorvane {

// How a page is to be read, as a scan of its markup found it: where scope
// boundaries go, where the page is cut, and where it may be read in pieces.
struct PagePlan {
    // Offsets before which an <object> goes: a scope boundary that keeps the
    // tree builder's scope checks short in a page nested this deep.
    std::vector<std::size_t> boundaries;
    // The page is read up to here: past it the nesting grows where no boundary can go.
    std::optional<std::size_t> cut;
    std::size_t cutDepth = 0; // open elements at the cut
    // A formatting element opened this deep: every later token would search the stack up to it.
    std::optional<std::size_t> deepFormatting;
    // Places after the first where the page may be read as a document of its
    // own: the open elements there are plain ones that their start tags,
    // written again before the rest (context), open again as they were.
    struct Piece {
        std::size_t offset = 0;
        QByteArray context;
    };
    std::vector<Piece> pieces;
};

// The scan behind a page's plan: the HTML standard's tokenizer (tags and
// their attributes, comments, text-only elements, CDATA in foreign content)
// and the tree builder's stack of open elements (its insertion modes, implied
// end tags, the adoption agency, scope boundaries, foreign content and its
// integration points), as far as they decide how deep the page nests. It
// builds no tree; its memory is its stack.
namespace PageScan {

// Boundaries go only into a page nested deeper than browsers nest, so
// that they reshape no page of theirs: past this depth,
inline constexpr std::size_t DeepNesting = 1024;
// one goes in wherever this many open elements stand above the nearest scope boundary.
inline constexpr std::size_t BoundaryRun = 256;
// Past this many where none can go (foreign content, table rows) the page is cut.
inline constexpr std::size_t CutRun = 2048;
// Tables and templates the tree builder looks through whole: the page is cut past this many open.
inline constexpr std::size_t DeepestTables = 512;
// No formatting element is opened deeper than this.
inline constexpr std::size_t DeepestFormatting = 4096;

// The plan for page; pieces about pieceBytes apart (none when 0).
PagePlan plan(const QByteArray& page, std::size_t pieceBytes);

} // namespace PageScan

} // namespace sorvane
