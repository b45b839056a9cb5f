// A settings block replaces only a block, judged at the moment of the rename: a
// file put in its place after any earlier look is refused and left as it was,
// also where the file system cannot exchange two names.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "run_selvane.h"
#include "settings/settings_file.h"

namespace {
std::atomic<bool> noExchange{false};
}

// This program's own renameat2, so a test can stand for a file system that
// cannot exchange two names; otherwise the call as the system makes it.
extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned flags) noexcept {
    if (noExchange && (flags & RENAME_EXCHANGE)) {
        errno = EINVAL;
        return -1;
    }
    return int(syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

namespace {

namespace fs = std::filesystem;

ino_t Inode(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

FilterSettings Block() {
    FilterSettings block{};
    block.version = SettingsVersionCurrent;
    block.boundaryWidth = 7;
    return block;
}

/// Names in `dir` that a run left beside its target.
std::vector<std::string> Hidden(const ScratchDir& dir) {
    std::vector<std::string> names;
    for (const std::string& name : dir.Files())
        if (name[0] == '.') names.push_back(name);
    return names;
}

TEST(SettingsReplace, OnlyABlockOrNothingIsReplacedWhereverTheCheckFalls) {
    const FilterSettings block = Block();
    const std::string bytes(reinterpret_cast<const char*>(&block), SettingsBlockSize);
    struct Case {
        const char* what;
        void (*make)(const std::string& target, const std::string& dir);
        bool replaced;
    } cases[] = {
        {"an image",
         [](const std::string& t, const std::string&) {
             std::ofstream(t, std::ios::binary) << std::string(190, '\x89');
         },
         false},
        {"a block-sized file of no layout",
         [](const std::string& t, const std::string&) {
             std::ofstream(t, std::ios::binary) << std::string(SettingsBlockSize, '\x7f');
         },
         false},
        {"a folder",
         [](const std::string& t, const std::string&) {
             fs::create_directory(t);
             std::ofstream(t + "/keep") << "x";
         },
         false},
        {"a FIFO", [](const std::string& t, const std::string&) { mkfifo(t.c_str(), 0644); },
         false},
        {"a link to an image",
         [](const std::string& t, const std::string& d) {
             std::ofstream(d + "/image.png", std::ios::binary) << std::string(190, '\x89');
             fs::create_symlink(d + "/image.png", t);
         },
         false},
        {"nothing", [](const std::string&, const std::string&) {}, true},
        {"a block",
         [](const std::string& t, const std::string&) {
             FilterSettings old = Block();
             old.boundaryWidth = 1;
             std::ofstream(t, std::ios::binary)
                 .write(reinterpret_cast<const char*>(&old), SettingsBlockSize);
         },
         true},
        {"a link to nothing",
         [](const std::string& t, const std::string& d) { fs::create_symlink(d + "/gone", t); },
         true},
    };
    for (const bool exchange : {true, false}) {
        noExchange = !exchange;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (exchange ? "" : ", no exchange of names"));
            ScratchDir dir;
            const std::string target = dir / "s.slv";
            c.make(target, dir.Path());
            const ino_t before = Inode(target);
            const std::string held = fs::is_regular_file(target) ? FileContents(target) : "";
            std::string error;
            const bool written = WriteSettingsFile(target, block, error, true);
            EXPECT_EQ(written, c.replaced) << error;
            if (c.replaced) {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
                EXPECT_EQ(FileContents(target), bytes);
            } else {
                EXPECT_NE(error.find("will not replace " + target + " with a settings block"),
                          std::string::npos)
                    << error;
                EXPECT_EQ(Inode(target), before) << "the same file stands there";
                if (!held.empty()) {
                    EXPECT_EQ(FileContents(target), held);
                }
            }
            EXPECT_EQ(Hidden(dir), std::vector<std::string>{});
        }
    }
    noExchange = false;
}

TEST(SettingsReplace, AFileSwappedInAtAnyMomentIsNeverLost) {
    // Another process keeps swapping an image with a block under the target's
    // name; every write that goes through replaces a block, never the image.
    ScratchDir dir;
    const std::string target = dir / "s.slv", spare = dir / "spare";
    const std::string image(190, '\x89');
    std::ofstream(target, std::ios::binary) << image;
    const FilterSettings block = Block();
    std::ofstream(spare, std::ios::binary)
        .write(reinterpret_cast<const char*>(&block), SettingsBlockSize);
    std::atomic<bool> stop{false};
    std::thread swapper([&]() {
        while (!stop)
            syscall(SYS_renameat2, AT_FDCWD, target.c_str(), AT_FDCWD, spare.c_str(),
                    RENAME_EXCHANGE);
    });
    size_t written = 0;
    for (int k = 0; k < 400; ++k) {
        std::string error;
        if (WriteSettingsFile(target, block, error, true)) {
            ++written;
        } else {
            EXPECT_NE(error.find("will not replace " + target), std::string::npos) << error;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_GT(written, 0u) << "no write went through: nothing was tested";
    EXPECT_TRUE(FileContents(target) == image || FileContents(spare) == image) << "the image was replaced";
    // A block the other process swapped in while a refused write put the image
    // back is kept under the name the error gives, not removed.
    for (const std::string& name : Hidden(dir))
        EXPECT_EQ(FileContents(dir / name).size(), SettingsBlockSize) << name;
}

}  // namespace
