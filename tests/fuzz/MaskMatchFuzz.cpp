// The mask matcher against a plain memoised reference on arbitrary mask and text
// (the input's first line is the mask, the rest the text), and the case-blind
// search helpers against each other.
#include "catalogue/MaskMatch.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Counted in code points. Together the two bounds limit the memo to 41 * 201 = 8241 cells.
constexpr std::size_t MaxMask = 40;
constexpr std::size_t MaxText = 200;

// Folds a-z alone, so letters outside ASCII must match exactly: "ä" and "Ä" differ.
char32_t upperAscii(char32_t c)
{
    return c >= U'a' && c <= U'z' ? c - 32 : c;
}

char32_t otherAsciiCase(char32_t c)
{
    if (c >= U'a' && c <= U'z')
        return c - 32;
    if (c >= U'A' && c <= U'Z')
        return c + 32;
    return c;
}

// Ranges include both ends, and a single character is stored as a range from itself to itself.
struct Set {
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool inverted = false;
    std::size_t end = 0; // index just after the closing "]"
};

// The set that opens at mask[open] ("["), nothing when it is never closed.
std::optional<Set> readSet(const std::u32string& mask, std::size_t open)
{
    Set set;
    std::size_t i = open + 1;
    if (i < mask.size() && mask[i] == U'!') {
        set.inverted = true;
        ++i;
    }
    // The first "]" closes the set, even directly after the opening. So "[]" is empty and matches
    // no character, while "[!]" matches any one.
    while (i < mask.size()) {
        if (mask[i] == U']') {
            set.end = i + 1;
            return set;
        }
        // A "-" makes a range only with a character other than "]" after it: "[a-c]" is one range,
        // "[a-]" holds "a" and "-". A reversed range such as "[z-a]" is kept but holds nothing.
        if (i + 2 < mask.size() && mask[i + 1] == U'-' && mask[i + 2] != U']') {
            set.ranges.emplace_back(mask[i], mask[i + 2]);
            i += 3;
        } else {
            set.ranges.emplace_back(mask[i], mask[i]);
            ++i;
        }
    }
    return std::nullopt;
}

bool inSet(const Set& set, char32_t c)
{
    bool in = false;
    for (const auto& [lo, hi] : set.ranges) {
        // Tries the character in both cases and leaves the bounds as written. Folding the bounds
        // would turn "Z-a", which includes "_", into the empty "Z-A".
        if ((c >= lo && c <= hi) || (otherAsciiCase(c) >= lo && otherAsciiCase(c) <= hi))
            in = true;
    }
    // Inversion comes after the case test, so "[!a]" refuses "A" as well as "a".
    return in != set.inverted;
}

// Tries every split a star allows; memoised on (mask position, text position).
class ReferenceMatcher {
public:
    ReferenceMatcher(std::u32string mask, std::u32string text)
        : mask_(std::move(mask)), text_(std::move(text)), memo_((mask_.size() + 1) * (text_.size() + 1), Unknown)
    {
    }

    bool matches()
    {
        // A mask with an unclosed set matches nothing.
        for (std::size_t i = 0; i < mask_.size(); ++i) {
            if (mask_[i] == U'[') {
                const std::optional<Set> set = readSet(mask_, i);
                if (!set)
                    return false;
                // Lands on the closing "]", and the loop's ++i steps past it. A "[" inside a set
                // is thereby not taken for a new opening.
                i = set->end - 1;
            }
        }
        return at(0, 0);
    }

private:
    enum Memo : char { Unknown, No, Yes };

    bool at(std::size_t m, std::size_t t)
    {
        // A row per mask position, each with a cell for every text position and one for the text's
        // end. compute moves on in the mask or the text with each call, so the recursion ends, and
        // memo_ is never resized, which keeps this reference valid meanwhile.
        Memo& memo = memo_[m * (text_.size() + 1) + t];
        if (memo == Unknown)
            memo = compute(m, t) ? Yes : No;
        return memo == Yes;
    }

    bool compute(std::size_t m, std::size_t t)
    {
        if (m == mask_.size())
            return t == text_.size();
        const char32_t c = mask_[m];
        // Either the star is done, or it takes one more character and stays. This must precede the
        // test for the text's end, because a star can match nothing: "a*" matches "a".
        if (c == U'*')
            return at(m + 1, t) || (t < text_.size() && at(m, t + 1));
        if (t == text_.size())
            return false;
        if (c == U'?')
            return at(m + 1, t + 1);
        if (c == U'[') {
            // Dereferenced unchecked because matches() has already found every set closed before
            // it calls at().
            const std::optional<Set> set = readSet(mask_, m);
            return inSet(*set, text_[t]) && at(set->end, t + 1);
        }
        return upperAscii(c) == upperAscii(text_[t]) && at(m + 1, t + 1);
    }

    // mask_ and text_ must stay declared before memo_: members are initialised in this order, and
    // memo_ takes its size from them.
    std::u32string mask_;
    std::u32string text_;
    std::vector<Memo> memo_;
};

// A mask that matches exactly the texts containing pattern (a-z folded).
QString containsMask(const QString& pattern)
{
    QString mask = QStringLiteral("*");
    for (QChar c : pattern) {
        // A set of one makes a special character literal: "a*b" becomes "*a[*]b*". A "]" outside a
        // set is already literal and needs none.
        if (c == u'*' || c == u'?' || c == u'[')
            mask += u'[' + QString(c) + u']';
        else
            mask += c;
    }
    return mask + u'*';
}

bool hasSurrogates(const QString& s)
{
    for (QChar c : s) {
        if (c.isSurrogate())
            return true;
    }
    return false;
}

[[noreturn]] void failure(const char* what, const QString& text, const QString& mask, bool got)
{
    std::fprintf(stderr, "%s: text \"%s\", mask \"%s\", MatchesMask gave %s\n", what, qUtf8Printable(text),
                 qUtf8Printable(mask), got ? "true" : "false");
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    if (newline == std::string_view::npos)
        return 0;
    // Both matchers start from these decoded strings, so malformed UTF-8 cannot make them
    // disagree.
    const QString mask = QString::fromUtf8(input.data(), qsizetype(newline));
    const QString text = QString::fromUtf8(input.data() + newline + 1, qsizetype(size - newline - 1));
    // One element per code point, so in the reference "?" takes a whole emoji, not half of its
    // surrogate pair.
    const std::u32string mask32 = mask.toStdU32String();
    const std::u32string text32 = text.toStdU32String();
    if (mask32.size() > MaxMask || text32.size() > MaxText)
        return -1; // keep the reference fast; not added to the corpus

    const bool got = sorvane::matchesMask(text, mask);
    // The argument orders differ: matchesMask takes the text first, ReferenceMatcher the mask.
    if (got != ReferenceMatcher(mask32, text32).matches())
        failure("differs from the reference matcher", text, mask, got);

    // The first line also serves as a plain search pattern.
    if (!mask.isEmpty() && !hasSurrogates(mask) && !hasSurrogates(text)) {
        const bool contained = sorvane::containsTextIgnoreCase(text, mask);
        if (sorvane::matchesMask(text, containsMask(mask)) != contained)
            failure("containment differs from the mask *pattern*", text, containsMask(mask), !contained);
        // Deleting a non-empty pattern shortens the text, so a changed result means exactly that
        // an occurrence was found.
        const QString removed = sorvane::replaceTextIgnoreCase(text, mask, QString());
        if ((removed != text) != contained)
            failure("replacement differs from containment", text, mask, contained);
        // Replaces with a character instead of deleting, since deletion can join a new occurrence:
        // "aabb" without "ab" is "ab" again. A pattern that holds \x01 itself could still form
        // one, so it is exempt.
        if (sorvane::containsTextIgnoreCase(sorvane::replaceTextIgnoreCase(text, mask, QStringLiteral("\x01")),
                                            mask)
            && !mask.contains(u'\x01'))
            failure("a replaced occurrence is still there", text, mask, contained);
    }
    return 0;
}
