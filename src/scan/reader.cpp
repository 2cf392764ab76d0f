#include "scan/reader.h"

#include "lists/filetype_unit.h"
#include "platform/base/text.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace scan {

namespace {

// One call of the listing as it came: its code and the entry it left, or
// what it threw.
struct Fetch {
    int code = 0;
    platform::DirEntry entry;
    std::exception_ptr error;
};

}  // namespace

void Leseverzeichnis(platform::FileSystem& fs, std::string dir, std::string list, bool recursive,
                     const Put& put)
{
    using namespace platform;
    using Kind = Record::Kind;

    if (dir.empty()) return;
    if (dir.back() != '/') dir += '/';
    list = asciiUpper(trim(list));

    int state = 0;
    int code = 0;
    DirEntry entry;  // the last entry the listing delivered during this call
    std::unique_ptr<DirListing> listing;
    std::vector<Fetch> fetched;  // the rest of the file pass, read ahead
    std::size_t at = 0;          // the next of them

    const auto log = [&](std::string line) { put({Kind::log, 0, std::move(line), {}}); };
    // In one allocation: dir + name would copy dir, then grow the copy.
    const auto in = [&](const std::string& name) {
        std::string path;
        path.reserve(dir.size() + name.size());
        path.append(dir).append(name);
        return path;
    };
    // The open test the file pass asks of an entry, if any: without a short
    // name to fall back on, a file that is no picture comes to nothing
    // whether it opens or not, so it is spared.
    const auto tested = [&](const DirEntry& e, std::string& longpath, bool& picture) {
        if ((e.attr & (faDirectory | faVolumeID)) != 0) return false;
        longpath = in(e.name);
        picture = checkfiletype(longpath, list);
        return picture || !e.shortname.empty();
    };
    // Reads the file listing to its end, as the pass would, so that the
    // open tests of its pictures can be asked side by side.
    const auto fetchAhead = [&] {
        std::vector<std::string> tests;
        std::string path;
        bool picture = false;
        if (tested(entry, path, picture)) tests.push_back(std::move(path));
        DirEntry last = entry;
        for (;;) {
            Fetch f;
            try {
                f.code = listing->next(last);
            } catch (const std::exception&) {
                f.error = std::current_exception();
            }
            f.entry = last;
            const bool more = f.error || f.code == 0;
            if (f.code == 0 && !f.error && tested(f.entry, path, picture)) tests.push_back(std::move(path));
            fetched.push_back(std::move(f));
            if (!more) break;
        }
        fs.testAhead(std::move(tests));
    };
    const auto listingError = [&] {
        if (code != errNoMoreFiles && code != errFileNotFound && code != errPathNotFound) {
            log("Fehler " + intToStr(code) + ": bei \"" + entry.name + "\" (" + entry.shortname + ") im Verzeichnis \"" +
                dir + "\"!");
        }
        listing.reset();
    };

    while (state != 99) {
        try {
            switch (state) {
            case 0:
            case 2:
                // Told before the listing call, which may take a while.
                put({Kind::pass, state, {}, {}});
                code = fs.openListing(dir, "*.*", state == 0 ? 63 : faDirectory, entry, listing);
                state = state == 0 ? 1 : 3;
                if (state == 1 && code == 0) fetchAhead();
                break;
            default:
                if (state == 1 && at < fetched.size()) {
                    Fetch& f = fetched[at++];
                    entry = std::move(f.entry);
                    if (f.error) std::rethrow_exception(f.error);
                    code = f.code;
                } else {
                    code = listing ? listing->next(entry) : errNoMoreFiles;
                }
                break;
            }

            if (state == 1) {
                if (code != 0) {
                    listingError();
                    state = recursive ? 2 : 99;
                } else {
                    std::string longpath;
                    bool picture = false;
                    if (tested(entry, longpath, picture)) {
                        std::string path;
                        bool collect = false;
                        if (fs.canopenlisted(longpath)) {
                            path = std::move(longpath);
                            collect = picture;
                        } else if (!entry.shortname.empty() && fs.canopenfile(in(entry.shortname))) {
                            path = in(entry.shortname);
                            collect = checkfiletype(path, list);
                        }
                        if (collect) {
                            put({Kind::picture, 0, std::move(path), {}});
                        } else if (path.empty() && picture) {
                            log("Fehler: Datei \"" + entry.name + "\" (" + entry.shortname +
                                "): Möglicherweise sind ungültige Zeichen enthalten, bitte umbenennen!");
                        }
                    }
                }
            } else if (state == 3) {
                if (code != 0) {
                    listingError();
                    state = 99;
                } else if ((entry.attr & faDirectory) != 0 && entry.name != "." && entry.name != "..") {
                    std::string path;
                    FolderId id;
                    if (fs.isdir(in(entry.name), id)) {
                        path = in(entry.name);
                    } else if (!entry.shortname.empty() && fs.isdir(in(entry.shortname), id)) {
                        path = in(entry.shortname);
                    }
                    if (path.empty()) {
                        log("Fehler: Verzeichnis \"" + entry.name + "\" (" + entry.shortname +
                            ") : Möglicherweise sind ungültige Zeichen enthalten, bitte umbenennen!");
                    } else {
                        put({Kind::subfolder, 0, std::move(path), id});
                    }
                }
            }
        } catch (const std::exception& e) {
            log("Fehler beim Einlesen (Status " + intToStr(state) + ") von: \"" + dir + "\"\n\rbei \"" + entry.name +
                "\"\n\r" + e.what());
            // A listing that failed to open is not opened again: tried anew, it
            // would fail anew, for ever. Its pass ends as after an error code.
            if (state == 0) {
                listing.reset();
                state = recursive ? 2 : 99;
            } else if (state == 2) {
                listing.reset();
                state = 99;
            }
        }
    }
}

}  // namespace scan
