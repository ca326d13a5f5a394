/*
 * Turns Unix seconds into local day counts and back, both ways through one offset helper.
 */
#include "core/DateTimeValue.h"

#include <ctime>

namespace sorvane::DateTimeValue {

long currentUtcOffsetSeconds()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

double fromUnixSeconds(double unixSeconds)
{
    // At an offset of 3600, Unix second 0 gives 3600 / 86400 + 25569, about 25569.0417.
    return (unixSeconds + static_cast<double>(currentUtcOffsetSeconds())) / 86400.0 + UnixEpochDays;
}

double toUnixSeconds(double localDateTime)
{
    return (localDateTime - UnixEpochDays) * 86400.0 - static_cast<double>(currentUtcOffsetSeconds());
}

} // namespace sorvane::DateTimeValue
