#pragma once

#include "download/RunHost.h"

#include <QIcon>

#include <map>

namespace sorvane {

// The row marks of a run's outcomes, each drawn once: a run sets one per row.
class OutcomeMarks {
public:
    // The row's mark: a green disc with a check fetched, a blue ring current, a
    // red square with a cross failed.
    const QIcon& forResult(RowResult result);

private:
    std::map<RowResult, QIcon> marks_;
};

} // namespace sorvane
