#pragma once

// The HTTP statuses this client and its callers decide on, by name.
namespace sorvane::HttpStatus {

inline constexpr int SwitchingProtocols = 101;
inline constexpr int Ok = 200;
inline constexpr int PartialContent = 206;
inline constexpr int Found = 302;
inline constexpr int SeeOther = 303;
inline constexpr int NotModified = 304;
inline constexpr int NotFound = 404;
inline constexpr int MethodNotAllowed = 405;
inline constexpr int RequestTimeout = 408;
inline constexpr int TooManyRequests = 429;
inline constexpr int InternalServerError = 500;
inline constexpr int NotImplemented = 501;
inline constexpr int BadGateway = 502;
inline constexpr int ServiceUnavailable = 503;
inline constexpr int GatewayTimeout = 504;

// An answer that is not yet the answer: every 1xx but 101, which would switch protocols.
constexpr bool isInterim(int code)
{
    return code >= 100 && code < 200 && code != SwitchingProtocols;
}
constexpr bool isSuccess(int code)
{
    return code >= 200 && code < 300;
}
// A 3xx that points elsewhere (a 304 says "not modified", no redirect).
constexpr bool isRedirect(int code)
{
    return code >= 300 && code < 400 && code != NotModified;
}

} // namespace sorvane::HttpStatus
