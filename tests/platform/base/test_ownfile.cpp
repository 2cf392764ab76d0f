// The program moved out of its file into memory of its own: this test
// program stands in for it.
#include "platform/base/ownfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Region {
    unsigned long begin, end;
    std::string perms;
    bool ofFile;  // a mapping of the test program's file
    bool operator==(const Region& o) const { return begin == o.begin && end == o.end && perms == o.perms; }
};

// The mappings that hold this program's code and data: those of its file,
// and later whatever lies at the same addresses.
std::vector<Region> programRegions(const std::vector<Region>& at = {})
{
    struct stat self {};
    stat("/proc/self/exe", &self);
    std::vector<Region> found;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long b = 0, e = 0, inode = 0;
        unsigned major = 0, minor = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %*x %x:%x %lu", &b, &e, perms, &major, &minor, &inode) != 6)
            continue;
        const bool ofFile = inode == self.st_ino && makedev(major, minor) == self.st_dev;
        bool wanted = ofFile;
        for (const Region& r : at) wanted = wanted || (r.begin == b && r.end == e);
        if (wanted) found.push_back({b, e, perms, ofFile});
    }
    return found;
}

int changed = 41;
int twice(int v) { return 2 * v; }

TEST(RunFromMemory, LeavesNoMappingOfTheFileAndKeepsContentsAndRights)
{
    const std::vector<Region> before = programRegions();
    ASSERT_FALSE(before.empty());
    ++changed;  // a page of the data segment, written before the move
    const char* const text = "unverändert";
    int (*volatile code)(int) = twice;

    EXPECT_TRUE(platform::runFromMemory());

    const std::vector<Region> after = programRegions(before);
    EXPECT_EQ(after, before) << "the same places, with the same rights";
    for (const Region& r : after) EXPECT_FALSE(r.ofFile) << std::hex << r.begin << " still maps the file";
    EXPECT_EQ(changed, 42);
    EXPECT_STREQ(text, "unverändert");
    EXPECT_EQ(code(21), 42);
    // Once more changes nothing.
    EXPECT_TRUE(platform::runFromMemory());
    EXPECT_EQ(programRegions(before), after);
}

// A system that refuses to make memory executable that was not (as
// systemd's MemoryDenyWriteExecute= and the kernel's own switch do): the
// code stays where it was, and the program runs on as before.
TEST(RunFromMemory, WhereExecutableMemoryIsRefusedTheCodeStaysAndRuns)
{
    constexpr int setMdwe = 65, refuseExecGain = 1;  // prctl, Linux 6.3
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::vector<Region> before = programRegions();
        if (before.empty()) _exit(78);
        if (prctl(setMdwe, refuseExecGain, 0, 0, 0) != 0) _exit(77);
        const bool moved = platform::runFromMemory();
        int code = 0;
        for (const Region& r : programRegions(before))
            if (r.perms.find('x') != std::string::npos && !r.ofFile) code = 2;  // made executable after all
        int (*volatile f)(int) = twice;
        if (moved || f(21) != 42) code = 3;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this kernel cannot refuse executable memory (before 6.3)";
    if (WEXITSTATUS(status) == 78) GTEST_SKIP() << "an earlier test in this process moved it already";
    EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 2 ? "code moved into memory made executable"
                                                                    : "the move was reported done, or the code broke");
}

}  // namespace
