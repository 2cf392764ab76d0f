// Entry of every test program: a QApplication on the offscreen platform with
// a configured 1024 x 768 screen, unless the environment names a platform.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::vector<char*> args(argv, argv + argc);
    std::string platformArg = std::string("offscreen:configfile=") + LUMAROLL_FIXTURES_DIR +
                              "/offscreen-1024x768.json";
    std::string flag = "-platform";
    if (!std::getenv("QT_QPA_PLATFORM")) {
        args.push_back(flag.data());
        args.push_back(platformArg.data());
    }
    int qargc = static_cast<int>(args.size());
    args.push_back(nullptr);
    QApplication app(qargc, args.data());
    return RUN_ALL_TESTS();
}
