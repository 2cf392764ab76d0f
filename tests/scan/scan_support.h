#pragma once
// Shared by the scan tests: a scan window per test, file systems to hand it,
// and readers for the lists and the window's texts.
#include "platform/base/errors.h"
#include "platform/fs/dirlist.h"
#include "platform/ui/qtext.h"
#include "scan/Subdirectory_unit.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace scantest {

using platform::DirEntry;
using platform::DirListing;

// Runs f on the window thread, which widgets belong to: the file system's
// hooks run on the helpers that read the folders. A helper waits for it.
inline void onWindow(const std::function<void()>& f)
{
    if (QThread::currentThread() == qApp->thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(qApp, f, Qt::BlockingQueuedConnection);
}

inline std::vector<std::string> rows(const TdynGrid* g)
{
    std::vector<std::string> r;
    for (int i = 0; i < g->getrowcount(); ++i) r.push_back(g->getcell(0, i));
    return r;
}

// The log as it reads on screen, given the lines the program appended.
inline std::string logOf(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines) s += (s.empty() ? "" : "\n") + platform::displayText(l).toStdString();
    return s;
}

// A listing of made-up folders: each entry as the system would deliver it,
// with the mask applied the way the real listing applies it.
class FakeFs : public platform::FileSystem {
public:
    struct Folder {
        std::vector<DirEntry> entries;
        std::map<int, int> openCode;  // by mask; 0 when missing
        std::map<int, int> endCode;   // by mask; 18 when missing
        // By mask: the system error (errno) the open fails with, turned into
        // a code as the real listing turns it.
        std::map<int, int> openErrno;
        // Fetch number (1 = first next()) in the file pass that throws.
        int throwAt = 0;
        // Masks whose open throws.
        std::set<int> openThrows;
    };

    std::map<std::string, Folder> folders;  // keyed by path with "/"
    std::set<std::string> files;            // paths canopenfile accepts
    std::set<std::string> dirs;             // paths isdir accepts (without "/")
    std::set<std::string> throwing;         // paths canopenfile and isdir throw at
    std::set<std::string> outOfMemory;      // paths canopenfile and isdir fail to allocate at
    // Called first by openListing (with the folder), canopenfile and isdir,
    // on the thread that asks: a test can hold a call there.
    std::function<void(const std::string&)> onCall;
    std::atomic<int> openCalls{0};
    int opened = 0;
    int closed = 0;
    int mostOpen = 0;
    // Every listing call (open, next) takes this long, like a slow disk.
    std::chrono::milliseconds callTime{0};

    int openListing(const std::string& folder, const std::string&, int mask, DirEntry& entry,
                    std::unique_ptr<DirListing>& listing) override
    {
        if (onCall) onCall(folder);
        ++openCalls;
        std::this_thread::sleep_for(callTime);
        auto it = folders.find(folder);
        if (it == folders.end()) return platform::errPathNotFound;
        if (it->second.openThrows.count(mask) != 0) throw platform::Error("Auflisten gescheitert");
        if (auto c = it->second.openCode.find(mask); c != it->second.openCode.end() && c->second != 0) return c->second;
        if (auto e = it->second.openErrno.find(mask); e != it->second.openErrno.end()) return platform::errorCode(e->second);
        auto l = std::make_unique<Listing>(this, it->second, mask);
        const int c = l->next(entry);
        if (c != 0) {
            l.reset();
            return c == platform::errNoMoreFiles ? platform::errFileNotFound : c;
        }
        listing = std::move(l);
        return 0;
    }
    bool canopenfile(const std::string& path) override
    {
        if (onCall) onCall(path);
        if (throwing.count(path) != 0) throw platform::Error("Zugriffsfehler");
        if (outOfMemory.count(path) != 0) throw std::bad_alloc();
        return files.count(path) != 0;
    }
    bool isdir(const std::string& path, platform::FolderId& id) override
    {
        if (onCall) onCall(path);
        if (throwing.count(path) != 0) throw platform::Error("Zugriffsfehler");
        if (outOfMemory.count(path) != 0) throw std::bad_alloc();
        std::string p = path;
        if (p.size() > 1 && p.back() == '/') p.pop_back();
        if (dirs.count(p) == 0) return false;
        std::lock_guard lock(countMu_);
        auto [it, fresh] = ids_.emplace(p, ids_.size() + 1);
        id = {1, it->second};
        return true;
    }

private:
    class Listing : public DirListing {
    public:
        Listing(FakeFs* fs, const Folder& f, int mask) : fs_(fs), f_(f), mask_(mask)
        {
            std::lock_guard lock(fs_->countMu_);
            ++fs_->opened;
            fs_->mostOpen = std::max(fs_->mostOpen, fs_->opened - fs_->closed);
        }
        ~Listing() override
        {
            std::lock_guard lock(fs_->countMu_);
            ++fs_->closed;
        }
        int next(DirEntry& entry) override
        {
            std::this_thread::sleep_for(fs_->callTime);
            ++fetches_;
            while (pos_ < f_.entries.size()) {
                entry = f_.entries[pos_++];
                if (platform::passesMask(entry.attr, mask_)) {
                    if (mask_ == 63 && fetches_ == f_.throwAt) throw platform::Error("Lesefehler");
                    return 0;
                }
            }
            auto it = f_.endCode.find(mask_);
            return it == f_.endCode.end() ? platform::errNoMoreFiles : it->second;
        }

    private:
        FakeFs* fs_;
        const Folder& f_;
        int mask_;
        std::size_t pos_ = 0;
        int fetches_ = 0;
    };

    std::map<std::string, std::size_t> ids_;
    std::mutex countMu_;  // folders are read on several threads
};

// The real file system, watched: every listing opened, every open test, and
// a hook after every entry and before every open test. The hooks run on the
// helper that reads the folder.
class SpyFs : public platform::FileSystem {
public:
    std::vector<std::string> listed;  // folders of the file passes, in order
    std::vector<std::string> openTests;
    std::function<void(const std::string& folder, int mask, const DirEntry&)> onEntry;
    std::function<void(const std::string& path)> onOpenTest;

    int openListing(const std::string& folder, const std::string& pattern, int mask, DirEntry& entry,
                    std::unique_ptr<DirListing>& listing) override
    {
        if (mask == 63) {
            std::lock_guard lock(mu_);
            listed.push_back(folder);
        }
        std::unique_ptr<DirListing> inner;
        const int c = real().openListing(folder, pattern, mask, entry, inner);
        if (c != 0) return c;
        if (onEntry) onEntry(folder, mask, entry);
        listing = std::make_unique<Listing>(this, std::move(inner), folder, mask);
        return 0;
    }
    bool canopenfile(const std::string& path) override
    {
        {
            std::lock_guard lock(mu_);
            openTests.push_back(path);
        }
        if (onOpenTest) onOpenTest(path);
        return real().canopenfile(path);
    }
    bool isdir(const std::string& path, platform::FolderId& id) override { return real().isdir(path, id); }
    void folderDone() override { real().folderDone(); }

private:
    static platform::FileSystem& real() { return platform::posixFileSystem(); }
    std::mutex mu_;

    class Listing : public DirListing {
    public:
        Listing(SpyFs* fs, std::unique_ptr<DirListing> inner, std::string folder, int mask)
            : fs_(fs), inner_(std::move(inner)), folder_(std::move(folder)), mask_(mask)
        {
        }
        int next(DirEntry& entry) override
        {
            const int c = inner_->next(entry);
            if (c == 0 && fs_->onEntry) fs_->onEntry(folder_, mask_, entry);
            return c;
        }

    private:
        SpyFs* fs_;
        std::unique_ptr<DirListing> inner_;
        std::string folder_;
        int mask_;
    };
};

class ScanTest : public ::testing::Test, protected testsupport::TempTree {
protected:
    void SetUp() override
    {
        // The lists live as long as the program; make them once.
        if (!sd_Verzeichnisse) win->init();
    }
    void TearDown() override { win->setFileSystem(nullptr); }

    template <class T>
    T* child(const char* name) const
    {
        T* w = win->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    std::string text(const char* label) const { return child<QLabel>(label)->text().toStdString(); }
    std::string log() const { return child<QPlainTextEdit>("Log")->toPlainText().toStdString(); }
    std::string button() const { return child<QPushButton>("abbrechen")->text().toStdString(); }

    testsupport::MessageRecorder messages;
    std::unique_ptr<Tsubdirectory> win = std::make_unique<Tsubdirectory>();
};

// The walk's tests run with one folder read at a time (each folder is then
// listed in the walk's order), with a few at once (a local disk) and with
// many (a share).
class WalkTest : public ScanTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        ScanTest::SetUp();
        win->setTestsInFlight(GetParam());
    }
    void TearDown() override
    {
        win->setTestsInFlight(0);
        ScanTest::TearDown();
    }
    // One folder at a time, in the walk's order: no folder is listed ahead.
    bool inOrder() const { return GetParam() == 1; }
};

inline std::string inFlightName(const ::testing::TestParamInfo<int>& info)
{
    return "InFlight" + std::to_string(info.param);
}

#define SCAN_EVERY_WAY(fixture) INSTANTIATE_TEST_SUITE_P(, fixture, ::testing::Values(1, 4, 64), inFlightName)

using testsupport::closingReport;

}  // namespace scantest
