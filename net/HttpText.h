#pragma once

#include <QByteArray>
#include <QString>

namespace sorvane::HttpText {

// The media type of a Content-Type value, lower case, without parameters.
QByteArray mediaType(const QByteArray& contentType);
// The charset parameter of a Content-Type value (unquoted), or empty.
QByteArray charsetParameter(const QByteArray& contentType);
// The charset that an HTML page declares in a meta element of its head
// (charset attribute or http-equiv Content-Type), or empty.
QByteArray metaCharset(const QByteArray& html);
// The character set used for a body: a meta declaration (HTML only), then the
// Content-Type charset, then ISO-8859-1 for text types ("us-ascii" for xml text
// types); empty when bytes map one to one.
QByteArray chosenCharset(const QByteArray& body, const QByteArray& contentType);
// The body as text in the chosen character set; an unknown name or none decodes
// each byte as the character of the same number.
QString decode(const QByteArray& body, const QByteArray& contentType);

} // namespace sorvane::HttpText
