#pragma once

#include "net/HttpValues.h"

#include <QString>

namespace sorvane::HttpTarget {

// Turns every "\" after the "//" of the authority (or, for a reference without
// one, from the start) and before the first "?" or "#" into "/".
QString slashesFromBackslashes(const QString& url);

// Percent-encodes (as UTF-8) every character that cannot stand in a request line:
// controls, space, DEL, non-ASCII and '"', '<', '>'. Existing "%xx" stay as they are.
QString encodeForRequestLine(const QString& text);

// The absolute http or https URL that target names, resolved against current when it has no
// scheme or host (an empty target names the folder of current). Throws HttpError
// for another scheme, a missing or malformed host or port, or a relative target
// without a current URL.
HttpUrl resolve(const QString& target, const HttpUrl* current);

// Path, document and "?" with the parameters: the target of the request line.
QString requestTarget(const HttpUrl& url);

int defaultPort(const QString& protocol);

// Following a redirect from an https URL to one that is not https would send the
// request in the clear: throws HttpError then, for redirects and the retry of a
// 302 alike.
void refuseDowngrade(const HttpUrl& from, const HttpUrl& to);

} // namespace sorvane::HttpTarget
