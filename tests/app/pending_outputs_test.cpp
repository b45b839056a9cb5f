// Outputs written under temporary names and committed whole: names that no other
// run can take, every output of a frame in place or none, and the leftovers of
// dead runs swept.

#include "files/pending_outputs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "run_selvane.h"

namespace {

namespace fs = std::filesystem;

void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

/// Sets a file's modification time `seconds` into the past.
void Age(const std::string& path, int seconds) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

TEST(PendingOutputs, TemporaryNamesAreFreshShortAndBesideTheTarget) {
    ScratchDir dir;
    const std::string longName = std::string(250, 'n') + ".exr";
    PendingOutputs outputs;
    std::set<std::string> names;
    std::string error;
    for (const std::string& target : {dir / "out.exr", dir / longName}) {
        for (int k = 0; k < 50; ++k) {
            std::string temporary;
            ASSERT_TRUE(outputs.Add(target, temporary, error)) << error;
            EXPECT_TRUE(FileExists(temporary)) << "created exclusively, so reserved";
        }
        // The writers' paths reach the files wherever the folder goes; the names
        // are what other runs see.
        for (const std::string& name : dir.Files()) {
            if (name.rfind(TemporaryPrefix(target), 0) != 0) continue;
            EXPECT_EQ(name.substr(name.size() - 4), ".exr") << "writers choose by extension";
            EXPECT_LT(name.size(), 128u) << "well under NAME_MAX whatever the target's length";
            // Between the target's stem and the marker stands the random part and
            // nothing else: a PID repeats in every PID namespace. (Looking for the
            // PID's digits instead fails whenever the random hex happens to hold them.)
            const size_t from = TemporaryPrefix(target).size();
            const std::string middle = name.substr(from, name.find(".partial", from) - from);
            EXPECT_EQ(middle.size(), 16u) << name;
            EXPECT_EQ(middle.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
            names.insert(name);
        }
    }
    outputs.Discard();
    EXPECT_TRUE(dir.Files().empty());

    std::string temporary;
    EXPECT_FALSE(outputs.Add(dir / "missing/out.exr", temporary, error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << "the reason is given: " << error;
}

TEST(PendingOutputs, AFrameIsCommittedWholeOrPutBackAsItWas) {
    ScratchDir dir;
    Put(dir / "out.png", "old colour");
    // A folder where the second output should go: its rename cannot succeed.
    fs::create_directory(dir / "mask.png");
    Put(dir / "mask.png/keep", "x");
    {
        PendingOutputs outputs;
        std::string colour, ids, mask, error;
        ASSERT_TRUE(outputs.Add(dir / "out.png", colour, error));
        ASSERT_TRUE(outputs.Add(dir / "ids.png", ids, error));
        ASSERT_TRUE(outputs.Add(dir / "mask.png", mask, error));
        Put(colour, "new colour");
        Put(ids, "new ids");
        Put(mask, "new mask");
        EXPECT_FALSE(outputs.Commit(error));
        EXPECT_NE(error.find("mask.png"), std::string::npos) << error;
    }
    EXPECT_EQ(FileContents(dir / "out.png"), "old colour") << "the previous file is restored";
    EXPECT_FALSE(FileExists(dir / "ids.png")) << "a new target of a failed frame is removed";
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"mask.png", "out.png"})) << "no leftovers";

    fs::remove_all(dir / "mask.png");
    PendingOutputs outputs;
    std::string colour, mask, error;
    ASSERT_TRUE(outputs.Add(dir / "out.png", colour, error));
    ASSERT_TRUE(outputs.Add(dir / "mask.png", mask, error));
    Put(colour, "new colour");
    Put(mask, "new mask");
    ASSERT_TRUE(outputs.Commit(error)) << error;
    EXPECT_EQ(FileContents(dir / "out.png"), "new colour");
    EXPECT_EQ(FileContents(dir / "mask.png"), "new mask");
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"mask.png", "out.png"}));
}

/// What a folder held each time a commit synced it: its backups and what its
/// targets read.
struct SyncSeen {
    std::string folder;
    size_t backups = 0;
    std::string targets;
};
std::vector<SyncSeen> syncsSeen;

void NoteSync(int folderFd) {
    SyncSeen seen;
    const fs::path folder = fs::read_symlink("/proc/self/fd/" + std::to_string(folderFd));
    seen.folder = folder.filename().string();
    std::set<std::string> targets;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".previous-") != std::string::npos)
            ++seen.backups;
        else if (name[0] != '.' && entry.is_regular_file())
            targets.insert(FileContents(entry.path().string()));
    }
    for (const std::string& t : targets) seen.targets += t + ";";
    syncsSeen.push_back(seen);
}

TEST(PendingOutputs, BackupsAreOnDiskBeforeAnyTargetIsReplaced) {
    ScratchDir dir;
    fs::create_directory(dir / "b");
    Put(dir / "out.png", "old out");
    Put(dir / "mask.png", "old mask");
    Put(dir / "b/ids.png", "old ids");
    PendingOutputs outputs;
    std::string out, mask, ids, error;
    ASSERT_TRUE(outputs.Add(dir / "out.png", out, error));
    ASSERT_TRUE(outputs.Add(dir / "mask.png", mask, error));
    ASSERT_TRUE(outputs.Add(dir / "b/ids.png", ids, error));
    Put(out, "new out");
    Put(mask, "new mask");
    Put(ids, "new ids");
    syncsSeen.clear();
    WatchFolderSyncs(NoteSync);
    const bool committed = outputs.Commit(error);
    WatchFolderSyncs(nullptr);
    ASSERT_TRUE(committed) << error;
    // Each folder once per step: first with every backup made and no target
    // touched, then with every target replaced.
    const std::string top = fs::path(dir.Path()).filename().string();
    const std::vector<std::tuple<std::string, size_t, std::string>> expected{
        {top, 2, "old mask;old out;"},
        {"b", 1, "old ids;"},
        {top, 2, "new mask;new out;"},
        {"b", 1, "new ids;"}};
    ASSERT_EQ(syncsSeen.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(syncsSeen[k].folder, std::get<0>(expected[k])) << k;
        EXPECT_EQ(syncsSeen[k].backups, std::get<1>(expected[k])) << k;
        EXPECT_EQ(syncsSeen[k].targets, std::get<2>(expected[k])) << k;
    }
    EXPECT_EQ(FileContents(dir / "b/ids.png"), "new ids");
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"b", "mask.png", "out.png"}));
}

TEST(PendingOutputs, AnOutputLeftEmptyIsAFailureNotACommit) {
    ScratchDir dir;
    Put(dir / "out.png", "old");
    PendingOutputs outputs;
    std::string colour, error;
    ASSERT_TRUE(outputs.Add(dir / "out.png", colour, error));
    // A writer that ignored its failed writes leaves the file as it was created.
    EXPECT_FALSE(outputs.Commit(error));
    EXPECT_NE(error.find("nothing was written"), std::string::npos) << error;
    EXPECT_EQ(FileContents(dir / "out.png"), "old");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"out.png"});
}

TEST(PendingOutputs, OnlyTheLeftoversOfDeadRunsAreSwept) {
    ScratchDir dir;
    const std::string target = dir / "out.0001.exr";
    const std::string prefix = TemporaryPrefix(target);
    // A dead run's temporary: its name, unlocked, written a minute ago.
    const std::string dead = dir / (prefix + "0123456789abcdef.partial.exr");
    Put(dead, "half");
    Age(dead, 60);
    // Just made by a run that may not have locked it yet.
    const std::string fresh = dir / (prefix + "fedcba9876543210.partial.exr");
    Put(fresh, "new");
    // Names that are not this target's temporaries.
    const std::string other = dir / ".other.0123456789abcdef.partial.exr";
    const std::string plain = dir / (prefix + "notrandom.partial.exr");
    for (const std::string& p : {other, plain}) {
        Put(p, "x");
        Age(p, 60);
    }
    // A live run's temporary, locked by this process through its own outputs.
    PendingOutputs live;
    std::string held, error;
    ASSERT_TRUE(live.Add(target, held, error)) << error;
    Age(held, 60);

    EXPECT_EQ(SweepStaleTemporaries({target, dir / "mask.0001.png"}), 1u);
    EXPECT_FALSE(FileExists(dead));
    for (const std::string& p : {fresh, other, plain, held}) EXPECT_TRUE(FileExists(p)) << p;
}

ino_t Inode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

std::string Hex16(unsigned long long v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", v);
    return text;
}

TEST(PendingOutputs, ABackupIsPutBackOnlyWhereItsCommitLeftTheTarget) {
    struct Case {
        const char* what;
        enum { Replaced, Untouched, SecondName, ChangedSince, Live } state;
        const char* target;  ///< what the target holds afterwards
        bool backupLeft;
        bool restored;
    };
    const std::vector<Case> cases = {
        {"the commit replaced the target", Case::Replaced, "old", false, true},
        {"the commit never reached the target", Case::Untouched, "old", false, false},
        {"a second name of the target", Case::SecondName, "new", false, false},
        {"the target was replaced again since", Case::ChangedSince, "newer", true, false},
        {"its run is alive", Case::Live, "new", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string target = dir / "out.png";
        Put(dir / "old", "old");
        Put(target, c.state == Case::Untouched ? "old" : "new");
        const ino_t previous = Inode(c.state == Case::Untouched ? target : dir / "old");
        ino_t replacement = Inode(target);
        if (c.state == Case::ChangedSince) {
            Put(dir / "newer", "newer");
            fs::rename(dir / "newer", target);
        }
        const std::string backup = dir / (TemporaryPrefix(target) + "0123456789abcdef.previous-" +
                                          Hex16(previous) + "-" + Hex16(replacement) + ".png");
        if (c.state == Case::SecondName)
            fs::create_hard_link(target, backup);
        else if (c.state == Case::Untouched)
            fs::copy_file(target, backup);
        else
            fs::rename(dir / "old", backup);
        fs::remove(dir / "old");
        int held = -1;
        if (c.state == Case::Live) {
            held = open(backup.c_str(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
        }
        std::vector<std::string> restored, notes;
        std::string error;
        ASSERT_TRUE(RecoverInterruptedCommits({target}, restored, notes, error)) << error;
        if (held >= 0) close(held);
        EXPECT_EQ(FileContents(target), c.target);
        EXPECT_EQ(FileExists(backup), c.backupLeft);
        EXPECT_EQ(restored,
                  c.restored ? std::vector<std::string>{target} : std::vector<std::string>{});
        if (c.state == Case::ChangedSince) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find("kept " + backup), std::string::npos) << notes[0];
        }
    }
}

}  // namespace
