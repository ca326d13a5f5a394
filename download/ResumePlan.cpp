/*
 * Pure decisions: one function picks a validator from an answer's headers, the other weighs it
 * before continuing a GET.
 */
#include "download/ResumePlan.h"

#include "net/HttpDate.h"

namespace sorvane {

QString versionOf(const QString& etag, const std::optional<std::chrono::sys_seconds>& lastModified)
{
    // A weak ETag starts with W/, so it falls through to the date.
    if (etag.startsWith(QLatin1Char('"')))
        return etag;
    if (lastModified)
        return QString::fromStdString(HttpDate::format(*lastModified));
    return {};
}

ResumePlan planResume(const ResumeState& state)
{
    ResumePlan plan;
    // At have 500 of total 500, a range would start past the last byte.
    if (state.spoiled || state.have <= 0 || !state.acceptsRanges || state.version.isEmpty() || state.total < 0
        || state.have >= state.total)
        return plan;
    plan.resume = true;
    plan.from = state.have;
    plan.ifRange = state.version;
    return plan;
}

} // namespace sorvane
