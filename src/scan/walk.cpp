#include "scan/walk.h"

#include "platform/base/text.h"
#include "scan/reader.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

namespace scan {

void appendPath(TdynGrid& list, std::string path)
{
    if (!platform::trimmed(list.viewcell(0, list.getrowcount() - 1)).empty()) {
        list.setrowcount(list.getrowcount() + 1);
    }
    list.setcell(0, list.getrowcount() - 1, std::move(path));
}

Walk::Walk(WalkWindow& window, TdynGrid& folders, TdynGrid& pictures, platform::FileSystem& fs,
           const std::string& list, bool recursive, int inFlight)
    : window_(window), folders_(folders), pictures_(pictures), recursive_(recursive),
      pool_(
          fs,
          [list, recursive](platform::FileSystem& f, const std::string& folder, const Put& put) {
              Leseverzeichnis(f, folder, list, recursive, put);
          },
          inFlight)
{
}

bool Walk::run(const std::string& dir)
{
    try {
        // The first news of the start folder tells whether it exists.
        pool_.queue({{0, dir, true}});
        queued_ = 1;
        while (records_.empty() && !news(0, records_)) {
        }
    } catch (const Cancelled&) {
        return true;  // closed before the share answered: the walk ends as after any cancel
    } catch (const std::exception& e) {
        records_ = {{Record::Kind::thrown, 0, e.what(), {}}};
    }
    if (!records_.empty()) {
        const Record& first = records_.front();
        if (first.kind == Record::Kind::missing) return false;
        if (first.kind == Record::Kind::start) {
            if (first.id.known()) visited_.insert(first.id);
            records_.erase(records_.begin());
        }
    }
    folders_.setcell(0, 0, dir);

    for (int i = 0;; ++i) {
        std::string cur;
        try {
            // Folder names may begin or end with blanks here: trimming only tells an empty row.
            cur = folders_.getcell(0, i);
            // Painted together with the reader's first status line.
            window_.showFolder(cur);
            if (!platform::trim(cur).empty()) replayFolder(i, cur);
        } catch (const std::exception& e) {
            window_.log("Exception bei Verzeichnis \"" + cur + "\"\n\r" + e.what());
        } catch (const Cancelled&) {
            break;  // a read that did not come back after the cancel is left behind
        }
        records_.clear();
        window_.between();
        if (i >= folders_.getrowcount() - 1 || !recursive_ || window_.closed()) break;
    }
    return true;
}

void Walk::replayFolder(int row, const std::string& cur)
{
    window_.readBegins();
    if (queued_ <= row) {
        pool_.queue({{row, cur}});
        queued_ = row + 1;
    }
    queueAhead(row);
    for (bool ended = false; !ended;) {
        if (records_.empty()) ended = news(row, records_);
        for (Record& r : records_) replay(r, cur);
        records_.clear();
        queueAhead(row);
        window_.tick();
    }
    window_.readEnds();
}

void Walk::replay(Record& r, const std::string& cur)
{
    using Kind = Record::Kind;
    switch (r.kind) {
    case Kind::pass:
        window_.showPass(r.number);
        break;
    case Kind::picture:
        appendPath(pictures_, std::move(r.text));
        break;
    case Kind::log:
        window_.log(r.text);
        break;
    case Kind::subfolder:
        // A folder reached a second way (a link, a bind mount) is not read
        // again; one that cannot be identified is let through.
        if (!r.id.known() || visited_.insert(r.id).second) appendPath(folders_, std::move(r.text));
        break;
    case Kind::thrown:
        window_.log("Exception bei Verzeichnis \"" + cur + "\"\n\r" + r.text);
        break;
    case Kind::start:
    case Kind::missing:
        break;
    }
}

void Walk::queueAhead(int row)
{
    const int ahead = pool_.ahead();
    // Half the reach at a time, so that helpers that ran ahead are woken
    // once for many folders, not for each.
    if (queued_ - row > ahead / 2) return;
    const int last = std::min(folders_.getrowcount() - 1, row + ahead);
    std::vector<FolderPool::Folder> folders;
    for (; queued_ <= last; ++queued_) {
        const std::string_view folder = folders_.viewcell(0, queued_);
        if (!platform::trimmed(folder).empty()) folders.push_back({queued_, std::string(folder)});
    }
    pool_.queue(std::move(folders));
}

bool Walk::news(int row, std::vector<Record>& out)
{
    for (;;) {
        if (!cancelled_ && window_.closed()) {
            // Nothing beyond the folder in hand is read any more.
            pool_.cancel(row);
            cancelled_ = true;
        }
        const std::size_t before = out.size();
        const bool ended = pool_.take(row, out);
        if (ended || out.size() > before) return ended;
        // Until news comes, or events or a paint are due: events are handled
        // as often as between folders, not at every news.
        pool_.await(row, window_.tick());
    }
}

}  // namespace scan
