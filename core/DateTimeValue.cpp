#include "core/DateTimeValue.h"

#include <ctime>

namespace sorvane::DateTimeValue {

long CurrentUtcOffsetSeconds()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

double FromUnixSeconds(double unixSeconds)
{
    return (unixSeconds + static_cast<double>(CurrentUtcOffsetSeconds())) / 86400.0 + UnixEpochDays;
}

double ToUnixSeconds(double localDateTime)
{
    return (localDateTime - UnixEpochDays) * 86400.0 - static_cast<double>(CurrentUtcOffsetSeconds());
}

} // namespace sorvane::DateTimeValue
