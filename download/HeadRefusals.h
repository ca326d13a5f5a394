#pragma once

#include <QSet>
#include <QString>

#include <mutex>

namespace sorvane {

// The servers (scheme://host:port) that refused HEAD (501, 405) during a run:
// their later rows are asked with a conditional GET at once, by the run and
// the dry run alike. Any thread.
class HeadRefusals {
public:
    bool refusedBy(const QString& url) const;
    void noteRefusal(const QString& url);
    void clear();

private:
    mutable std::mutex mutex_;
    QSet<QString> hosts_;
};

} // namespace sorvane
