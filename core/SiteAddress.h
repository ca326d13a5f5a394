#pragma once

#include <QString>

#include <optional>

namespace sorvane {

// Checks a site base URL given at run time: absolute, http or https, with a
// host, ending in "/". Returns why it is refused, nothing when it is fine.
std::optional<QString> siteAddressProblem(const QString& url);

} // namespace sorvane
