// Makes the portable program file: the launcher followed by every file,
// folder and link below a folder, in blocks packed with LZ4 (a block that
// does not shrink is stored as it is).
//   lumaroll_pack LAUNCHER FOLDER OUT [runtime=PATH | ifmissing=PATH ...]
// PATHs are relative to FOLDER: runtime= the C++ run time, unpacked only
// where the system's is older; ifmissing= libraries unpacked only where
// the system lacks one of them.
#include "portable/bundle.h"

#include <lz4hc.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds the whole output in memory and writes it in one go: the launcher's bytes, the packed
// blocks, the index, then a trailer that leads back to the index. Out serialises numbers and names
// for the index, the block table and the trailer. The block table grows in an Out of its own,
// since the block count, which precedes it in the index, is known only after the last file. Sorted
// paths fix the entry numbers by which blocks refer to their files.
class Out {
public:
    void u8(std::uint8_t v) { bytes.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void text(const std::string& s)
    {
        // The length goes in front as 16 bits and no terminator follows, so 65535 bytes is the
        // longest name or link target.
        if (s.size() > 0xffff) throw std::runtime_error("name too long: " + s);
        u16(static_cast<std::uint16_t>(s.size()));
        bytes += s;
    }
    std::string bytes;

private:
    // Low byte first whatever the host's byte order: 0x0102 with n = 2 becomes 02 01.
    void put(std::uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
};

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv)
try {
    if (argc < 4) {
        std::cerr << "usage: lumaroll_pack LAUNCHER FOLDER OUT [runtime=PATH | ifmissing=PATH ...]\n";
        return 2;
    }
    const fs::path root = argv[2];
    std::map<std::string, std::uint8_t> flags;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.starts_with("runtime=")) {
            // The key is compared as text with the relative path of each entry below; a PATH given
            // twice keeps the later flag.
            flags[a.substr(8)] = portable::flagRuntime;
        } else if (a.starts_with("ifmissing=")) {
            flags[a.substr(10)] = portable::flagUnlessSystemHas;
        } else {
            throw std::runtime_error("not runtime= or ifmissing=: " + a);
        }
        // symlink_status looks at the link itself, so a link whose target is absent still counts
        // as present.
        if (!fs::exists(fs::symlink_status(root / a.substr(a.find('=') + 1))))
            throw std::runtime_error("no such file: " + a);
    }

    std::vector<fs::path> paths;
    // By default the iterator does not descend into linked folders: a link is packed as a link,
    // without what it leads to.
    for (const auto& e : fs::recursive_directory_iterator(root)) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());  // a folder before what it holds

    std::string out = readAll(argv[1]);
    Out index, blocks;
    std::uint32_t blockCount = 0;
    index.u32(static_cast<std::uint32_t>(paths.size()));
    std::uint32_t entry = 0;
    for (const fs::path& p : paths) {
        const std::string rel = p.lexically_relative(root).string();
        const auto st = fs::symlink_status(p);
        const auto kind = fs::is_symlink(st) ? portable::Kind::link
                          : fs::is_directory(st) ? portable::Kind::dir
                                                 : portable::Kind::file;
        // Sockets, pipes and devices fall through to Kind::file above and are refused here, before
        // anything is read from them.
        if (kind == portable::Kind::file && !fs::is_regular_file(st)) throw std::runtime_error("not a file: " + rel);
        index.u8(static_cast<std::uint8_t>(kind));
        index.u8(flags.count(rel) ? flags[rel] : 0);
        // Only the nine read, write and execute bits are kept: 04755 becomes 0755.
        index.u32(static_cast<std::uint32_t>(st.permissions()) & 0777);
        index.text(rel);
        index.text(kind == portable::Kind::link ? fs::read_symlink(p).string() : std::string());
        std::string data;
        if (kind == portable::Kind::file) data = readAll(p);
        // Folders and links have size 0 and, like empty files, get no block.
        index.u64(data.size());
        for (std::size_t off = 0; off < data.size(); off += portable::blockSize) {
            const int raw = static_cast<int>(std::min<std::size_t>(portable::blockSize, data.size() - off));
            std::string packed(static_cast<std::size_t>(LZ4_compressBound(raw)), '\0');
            // The default level: the highest packs 0.4 % smaller in four times as long.
            const int n = LZ4_compress_HC(data.data() + off, packed.data(), raw, static_cast<int>(packed.size()),
                                          LZ4HC_CLEVEL_DEFAULT);
            // LZ4 returns 0 on failure. Packed size equal to raw size thus marks a block stored as
            // it is, and no separate flag is needed.
            if (n > 0 && n < raw) {
                packed.resize(static_cast<std::size_t>(n));
            } else {
                packed.assign(data, off, static_cast<std::size_t>(raw));
            }
            blocks.u32(entry);
            blocks.u64(off);
            blocks.u32(static_cast<std::uint32_t>(raw));
            // Must be taken before packed is appended: it is the block's position counted from the
            // start of the finished file, launcher included.
            blocks.u64(out.size());
            blocks.u32(static_cast<std::uint32_t>(packed.size()));
            out += packed;
            ++blockCount;
        }
        ++entry;
    }
    index.u32(blockCount);
    index.bytes += blocks.bytes;

    Out trailer;
    // Also taken before the append below, so it is where the index starts: a launcher of 1000
    // bytes and blocks of 500 give 1500.
    trailer.u64(out.size());
    trailer.u64(index.bytes.size());
    trailer.bytes += portable::magic;
    out += index.bytes;
    out += trailer.bytes;

    const fs::path target = argv[3];
    // Lies beside the target, so the rename stays within one folder and a failed write leaves an
    // existing target untouched.
    const fs::path partial = target.string() + ".partial";
    {
        std::ofstream f(partial, std::ios::binary | std::ios::trunc);
        f.write(out.data(), static_cast<std::streamsize>(out.size()));
        // An error in the write above stays set in the stream, so this one test covers both; the
        // scope's end closes the file before the rename.
        if (!f.flush()) throw std::runtime_error("cannot write " + partial.string());
    }
    fs::permissions(partial, fs::perms(0755));
    fs::rename(partial, target);
    return 0;
} catch (const std::exception& e) {
    std::cerr << "lumaroll_pack: " << e.what() << '\n';
    return 1;
}
