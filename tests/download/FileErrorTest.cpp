// The texts of the file errors the transfer shows in a failed row: "<path>: <the
// system's reason>", from the output file and from the part file alike.
#include "core/FileError.h"
#include "download/PartFile.h"
#include "net/FileStream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using sorvane::FileError;

namespace {

// One row of the table: call must throw a FileError whose whole text, not just a part of it,
// equals expectedWhat once the folder is filled in.
struct Case {
    const char* name;
    std::function<void(const std::string& dir)> call;
    std::string expectedWhat; // below the test's folder; "{dir}" stands for it
    int expectedErrno;
};

// The folder's name is known only at run time, so the table carries a marker: with dir "/tmp/t1",
// "{dir}/x: No space" becomes "/tmp/t1/x: No space". Text without the marker comes back unchanged.
std::string substituted(std::string text, const std::string& dir)
{
    const std::string marker = "{dir}";
    // Each search starts from the front again, so dir must not contain the marker itself, or the
    // loop would not end.
    for (std::size_t at; (at = text.find(marker)) != std::string::npos;)
        text.replace(at, marker.size(), dir);
    return text;
}

} // namespace

TEST(FileError, MessagesNameThePathAndTheSystemsReason)
{
    // mkdtemp() writes the final name over the six X's, so the string has to be writable and is
    // read as the folder's name only afterwards.
    std::string pattern = (fs::temp_directory_path() / "sorvane-errors-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    fs::create_directory(dir + "/readonly");
    ASSERT_EQ(::chmod((dir + "/readonly").c_str(), 0555), 0);

    // The output file's error names the file itself, while the part file's names the folder it was
    // to be made in.
    const std::vector<Case> cases = {
        {"thrown directly", [](const std::string& d) { sorvane::throwFileError(d + "/x", ENOSPC); },
         "{dir}/x: No space left on device", ENOSPC},
        {"output file in a missing folder", [](const std::string& d) { sorvane::FileStream stream(d + "/missing/a.zip"); },
         "{dir}/missing/a.zip: No such file or directory", ENOENT},
        {"part file in a missing folder", [](const std::string& d) { sorvane::PartFile part(d + "/missing/a.zip"); },
         "{dir}/missing: No such file or directory", ENOENT},
        // A folder without write bits is refused for root as well.
        {"part file in a read-only folder", [](const std::string& d) { sorvane::PartFile part(d + "/readonly/a.zip"); },
         "{dir}/readonly: Permission denied", EACCES},
    };
    // The expected texts are the same for both settings, so the way a part file is made must not
    // show in the message.
    for (const char* mode : {"unnamed", "named"}) {
        ::setenv("SORVANE_PART_FILES", mode, 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + mode + " part files");
            try {
                c.call(dir);
                // Reached only when the call returns normally. The failure is recorded without
                // leaving the loop, so the remaining rows still run.
                ADD_FAILURE() << "no FileError";
            } catch (const FileError& e) {
                EXPECT_EQ(e.what(), substituted(c.expectedWhat, dir));
                EXPECT_EQ(e.error, c.expectedErrno);
            }
        }
    }
    ::unsetenv("SORVANE_PART_FILES");
    ::chmod((dir + "/readonly").c_str(), 0755);
    fs::remove_all(dir);
}
