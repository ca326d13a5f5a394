#pragma once

#include "core/ReplacementFile.h"

#include <atomic>
#include <string>

namespace sorvane::test {

// While it lives, the fresh names of ReplacementFile (replacement and part
// files) are chosen, not random: the first name tried takes the tag
// "planted", each after it "fresh1", "fresh2" and so on. A test plants a file
// or a link at <prefix>planted<suffix> and sees what the code does with it.
class PlantedTagScope {
public:
    PlantedTagScope() : before_(ReplacementFile::setTagSource(&next)) { calls() = 0; }
    ~PlantedTagScope() { ReplacementFile::setTagSource(before_); }
    PlantedTagScope(const PlantedTagScope&) = delete;
    PlantedTagScope& operator=(const PlantedTagScope&) = delete;

    // Starts again at "planted".
    void restart() { calls() = 0; }
    // How many names were tried since the start.
    int tried() const { return calls().load(); }

private:
    static std::atomic<int>& calls()
    {
        static std::atomic<int> count {0};
        return count;
    }
    static std::string next()
    {
        const int n = calls()++;
        return n == 0 ? std::string("planted") : "fresh" + std::to_string(n);
    }

    ReplacementFile::TagSource before_;
};

} // namespace sorvane::test
