#pragma once
// Shared by the scan tests: a scan window per test, file systems to hand it,
// and readers for the lists and the window's texts.
#include "platform/base/errors.h"
#include "platform/dirlist.h"
#include "platform/ui/qtext.h"
#include "scan/Subdirectory_unit.h"
#include "testsupport.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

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
    bool isdir(const std::string& path) override
    {
        if (onCall) onCall(path);
        if (throwing.count(path) != 0) throw platform::Error("Zugriffsfehler");
        if (outOfMemory.count(path) != 0) throw std::bad_alloc();
        std::string p = path;
        if (p.size() > 1 && p.back() == '/') p.pop_back();
        return dirs.count(p) != 0;
    }

protected:
    bool folderId(const std::string& path, FolderId& id) override
    {
        std::string p = path;
        if (p.size() > 1 && p.back() == '/') p.pop_back();
        auto [it, fresh] = ids_.emplace(p, ids_.size());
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
    std::mutex countMu_;  // listings may be read ahead on several threads
};

// The real file system, watched: every listing opened, every open test, and
// a hook after every entry and before every open test. The hooks run on the
// thread that asks, a helper's when the walk asks ahead.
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
    bool isdir(const std::string& path) override { return real().isdir(path); }

protected:
    bool folderId(const std::string& path, FolderId& id) override
    {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        id = {st.st_dev, st.st_ino};
        return true;
    }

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

using Overlapping = Tsubdirectory::Overlapping;

// The walk's tests run three ways: asking the file system one thing at a
// time on a helper, asking ahead, many at once (the mode for network
// shares), and in place with each folder's open tests shared with a helper
// (the mode for local disks).
class WalkTest : public ScanTest, public ::testing::WithParamInterface<Overlapping> {
protected:
    void SetUp() override
    {
        ScanTest::SetUp();
        win->setOverlapping(GetParam());
    }
    void TearDown() override
    {
        win->setOverlapping(Overlapping::automatic);
        ScanTest::TearDown();
    }
    bool overlapped() const { return GetParam() == Overlapping::always; }
    // One thing at a time, in the walk's order: no folder is listed ahead.
    bool inOrder() const { return GetParam() == Overlapping::never; }
};

inline std::string modeName(const ::testing::TestParamInfo<Overlapping>& info)
{
    switch (info.param) {
    case Overlapping::always: return "Overlapped";
    case Overlapping::inPlace: return "InPlace";
    default: return "Plain";
    }
}

#define SCAN_EVERY_WAY(fixture) \
    INSTANTIATE_TEST_SUITE_P(, fixture, ::testing::Values(Overlapping::never, Overlapping::always, Overlapping::inPlace), \
                             modeName)

using testsupport::closingReport;

}  // namespace scantest
