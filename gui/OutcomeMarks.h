#pragma once

#include "download/RunHost.h"

#include <QIcon>

#include <map>

namespace sorvane {

// The row marks of a run's outcomes, each drawn once: a run sets one per row.
class OutcomeMarks {
public:
    // A round mark in the row's colour: green fetched, blue current, red failed.
    const QIcon& forResult(RowResult result);

private:
    std::map<RowResult, QIcon> marks_;
};

} // namespace sorvane
