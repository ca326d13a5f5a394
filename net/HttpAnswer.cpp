/*
 * Sorts failures into passing and lasting ones by their kind, looking at the HTTP status only when
 * the kind is Status.
 */
#include "net/HttpAnswer.h"

namespace sorvane {

bool HttpAnswer::isTransient() const
{
    if (!failure)
        return false;
    switch (failure->kind) {
    case HttpFailure::Kind::Connect:
    case HttpFailure::Kind::TimedOut:
    case HttpFailure::Kind::Incomplete:
    case HttpFailure::Kind::Transport:
        return true;
    case HttpFailure::Kind::Status:
        // So 503 gives true, while 404 and 501 give false.
        return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
    default:
        return false;
    }
}

} // namespace sorvane
