#pragma once

#include <cstdint>

namespace sorvane {

// Date-time values count days since 1899-12-30 00:00 local time; the fraction is
// the time of day. Conversions use the local zone's offset in force now, not the
// one in force at the date, so a round trip always gives back the same instant.
namespace DateTimeValue {

constexpr double UnixEpochDays = 25569.0; // 1970-01-01 as a date-time value

long currentUtcOffsetSeconds();
double fromUnixSeconds(double unixSeconds);
double toUnixSeconds(double localDateTime);

} // namespace DateTimeValue
} // namespace sorvane
