#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace sorvane {

// The live progress line of a run, put together from what the run has done:
// where it stands among the rows, the rows in flight (each with its own bytes),
// the bytes of the whole run and their speed, and the time left when every row
// in flight has announced its size. It always fits the width it is given.
namespace LiveLine {

struct RowInFlight {
    QString entry;              // as the catalogue names it; its control characters are escaped here
    std::int64_t received = 0;  // body bytes of this row so far
    std::int64_t announced = -1; // the size its HEAD announced, -1 when none (or before its body)
};
struct State {
    int done = 0;  // rows that came to their end
    int total = 0; // rows of the run
    std::vector<RowInFlight> rows;
    std::int64_t runBytes = 0;       // body bytes of the whole run so far
    double bytesPerSecond = 0;       // of the whole run, lately
};

// The line in at most columns terminal columns; empty when even its start does not fit.
QString compose(const State& state, int columns);
// How many terminal columns text takes (wide East Asian characters take two).
int displayWidth(const QString& text);
QString humanBytes(double bytes);
// Seconds left as "m:ss" or "h:mm:ss"; none when it cannot be known.
std::optional<QString> eta(const State& state);

} // namespace LiveLine

} // namespace sorvane
