#pragma once

#include <QString>

#include <optional>

namespace sorvane {

// Checks a site base URL given at run time: absolute, http or https, with a
// host and a port other than 0 (port 0 names no server), ending in "/".
// Returns why it is refused, nothing when it is fine.
std::optional<QString> siteAddressProblem(const QString& url);

} // namespace sorvane
