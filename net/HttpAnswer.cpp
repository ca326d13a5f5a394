/*
 * Judges from a failure's kind, and for Status also from the answer's code, whether the trouble
 * may pass.
 */
#include "net/HttpAnswer.h"

#include "net/HttpStatus.h"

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
        // A 404 has this kind too, but yields false.
        return status == HttpStatus::RequestTimeout || status == HttpStatus::TooManyRequests
            || status == HttpStatus::InternalServerError || status == HttpStatus::BadGateway
            || status == HttpStatus::ServiceUnavailable || status == HttpStatus::GatewayTimeout;
    // A kind added later lands here, so it is not transient until listed above.
    default:
        return false;
    }
}

} // namespace sorvane
