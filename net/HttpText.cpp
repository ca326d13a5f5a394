/*
 * Works out which character set a response body is written in and turns its bytes into text.
 * Decoding first asks for a character set name: for an HTML page a small scanner reads the tags at
 * the top of the page, and only when it finds nothing do the Content-Type parameter and then a
 * default by media type get their turn. The functions keep no state between calls; an empty array
 * means "not found" and lets the next source decide.
 */
#include "net/HttpText.h"

#include "core/Text.h"

#include <QByteArrayList>
#include <QStringDecoder>

namespace sorvane::HttpText {

namespace {

// The head of a page is looked at up to this many bytes: a meta element that
// declares the charset belongs at its top, and a page's body is not scanned.
constexpr qsizetype MetaScanLimit = 64 * 1024;

// Strips one matching pair of quotes and the blanks inside and outside it. The size check keeps a
// lone quote character from counting as both ends.
QByteArray unquote(QByteArray v)
{
    v = v.trimmed();
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2).trimmed();
    return v;
}

// The length is checked before the bytes are compared, so a word that would run past the end of
// data is no match and nothing beyond it is read.
bool startsWithCi(const QByteArray& data, qsizetype pos, const char* word)
{
    const qsizetype n = qstrlen(word);
    return pos + n <= data.size() && qstrnicmp(data.constData() + pos, word, n) == 0;
}

// The value after "charset=" in a meta content attribute or a Content-Type value.
QByteArray charsetFrom(const QByteArray& text)
{
    const QByteArray lower = text.toLower();
    qsizetype at = 0;
    while ((at = lower.indexOf("charset", at)) >= 0) {
        qsizetype i = at + 7;
        while (i < text.size() && Text::isAsciiWhitespace(text[i]))
            ++i;
        if (i >= text.size() || text[i] != '=') {
            // The word stood without "=", as at the start of "charset-note; charset=utf-8": search
            // on behind it. at moves forward each time, so the loop ends.
            at = i;
            continue;
        }
        ++i;
        while (i < text.size() && Text::isAsciiWhitespace(text[i]))
            ++i;
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            const char q = text[i];
            // A quoted value ends at the same kind of quote; when there is none the declaration
            // counts as missing instead of running on to the end of the text.
            const qsizetype end = text.indexOf(q, i + 1);
            return end < 0 ? QByteArray() : text.mid(i + 1, end - i - 1).trimmed();
        }
        qsizetype end = i;
        while (end < text.size() && !Text::isAsciiWhitespace(text[end]) && text[end] != ';' && text[end] != ',')
            ++end;
        return text.mid(i, end - i);
    }
    return {};
}

} // namespace

QByteArray mediaType(const QByteArray& contentType)
{
    const qsizetype semi = contentType.indexOf(';');
    return (semi < 0 ? contentType : contentType.left(semi)).trimmed().toLower();
}

QByteArray charsetParameter(const QByteArray& contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    // Part 0 is the media type itself, so the search starts behind it. The first charset parameter
    // decides, even when its value is empty.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype eq = parts[i].indexOf('=');
        if (eq > 0 && parts[i].left(eq).trimmed().toLower() == "charset")
            return unquote(parts[i].mid(eq + 1));
    }
    return {};
}

// Goes from one "<" to the next with i moving only forward. Comments are skipped whole, so that a
// meta element inside one does not count, and the scan ends without a result at the end of the
// head or the start of the body.
QByteArray metaCharset(const QByteArray& html)
{
    const QByteArray data = html.left(MetaScanLimit);
    qsizetype i = 0;
    while ((i = data.indexOf('<', i)) >= 0) {
        if (startsWithCi(data, i, "<!--")) {
            const qsizetype end = data.indexOf("-->", i + 4);
            if (end < 0)
                return {};
            i = end + 3;
            continue;
        }
        if (startsWithCi(data, i, "<body") || startsWithCi(data, i, "</head"))
            return {};
        // The byte after "<meta" must be whitespace or "/", so that a longer name such as
        // "<metadata" is passed over like other tags.
        if (!startsWithCi(data, i, "<meta") || i + 5 >= data.size()
            || !(Text::isAsciiWhitespace(data[i + 5]) || data[i + 5] == '/')) {
            // Any other tag: skip past its end, minding quoted attribute values.
            ++i;
            char quote = 0;
            // A ">" inside a quoted value does not end the tag. A quote opens only directly after
            // "=", so a stray apostrophe elsewhere in the tag does not swallow what follows.
            while (i < data.size() && (quote || data[i] != '>')) {
                if (quote && data[i] == quote)
                    quote = 0;
                else if (!quote && (data[i] == '"' || data[i] == '\'') && i > 0 && data[i - 1] == '=')
                    quote = data[i];
                ++i;
            }
            continue;
        }
        // Attributes of one meta element.
        i += 5;
        QByteArray charset, httpEquiv, content;
        bool hasContent = false;
        // Each round reads one attribute. A stray "=" gives an empty name but is itself consumed
        // below, so every round moves i forward.
        for (;;) {
            while (i < data.size() && (Text::isAsciiWhitespace(data[i]) || data[i] == '/'))
                ++i;
            if (i >= data.size() || data[i] == '>')
                break;
            const qsizetype nameStart = i;
            while (i < data.size() && !Text::isAsciiWhitespace(data[i]) && data[i] != '=' && data[i] != '>'
                   && data[i] != '/')
                ++i;
            const QByteArray name = data.mid(nameStart, i - nameStart).toLower();
            while (i < data.size() && Text::isAsciiWhitespace(data[i]))
                ++i;
            QByteArray value;
            if (i < data.size() && data[i] == '=') {
                ++i;
                while (i < data.size() && Text::isAsciiWhitespace(data[i]))
                    ++i;
                if (i < data.size() && (data[i] == '"' || data[i] == '\'')) {
                    const char q = data[i];
                    const qsizetype end = data.indexOf(q, i + 1);
                    if (end < 0)
                        return {};
                    value = data.mid(i + 1, end - i - 1);
                    i = end + 1;
                } else {
                    const qsizetype start = i;
                    while (i < data.size() && !Text::isAsciiWhitespace(data[i]) && data[i] != '>')
                        ++i;
                    value = data.mid(start, i - start);
                }
            }
            if (name == "charset" && charset.isEmpty())
                charset = value.trimmed();
            else if (name == "http-equiv")
                httpEquiv = value.trimmed().toLower();
            else if (name == "content" && !hasContent) {
                content = value;
                hasContent = true;
            }
        }
        // Judged only after the whole element has been read, because http-equiv and content may
        // come in either order. An element that declares nothing lets the scan go on to the next
        // one.
        if (!charset.isEmpty())
            return charset;
        if (httpEquiv == "content-type") {
            const QByteArray fromContent = charsetFrom(content);
            if (!fromContent.isEmpty())
                return fromContent;
        }
    }
    return {};
}

QByteArray chosenCharset(const QByteArray& body, const QByteArray& contentType)
{
    const QByteArray type = mediaType(contentType);
    if (type == "text/html") {
        const QByteArray meta = metaCharset(body);
        if (!meta.isEmpty())
            return meta;
    }
    const QByteArray param = charsetParameter(contentType);
    if (!param.isEmpty())
        return param;
    if (type.startsWith("text/")) {
        if (type == "text/xml" || type == "text/xml-external-parsed-entity" || type.endsWith("+xml"))
            return "us-ascii";
        return "ISO-8859-1";
    }
    return {};
}

QString decode(const QByteArray& body, const QByteArray& contentType)
{
    const QByteArray charset = chosenCharset(body, contentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    // Latin-1 gives every byte a character (0xE9 becomes U+00E9), so this fallback works for
    // whatever bytes come.
    return QString::fromLatin1(body);
}

} // namespace sorvane::HttpText
