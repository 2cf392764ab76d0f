// The program moved out of its file into memory of its own: this test
// program stands in for it.
#include "platform/base/ownfile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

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
    struct statfs fs {};
    ASSERT_EQ(statfs("/proc/self/exe", &fs), 0);
    if (fs.f_type == 0x01021994 || fs.f_type == 0x858458f6) GTEST_SKIP() << "this test program lies in memory already";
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

}  // namespace
