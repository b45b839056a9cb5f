// What the command line says, pinned byte for byte: each case of commands.txt runs
// its commands in order in a fresh folder holding the fixtures below, and its
// transcript (stdout, stderr, exit status and a description of every file each
// command wrote or removed) must equal expected/<case>.txt exactly.
//
// Normalised, because it differs from run to run and machine to machine:
//   - the fixture folder (a fresh temporary folder) becomes @DIR@;
//   - the plug-in's path becomes @PLUGIN@, selvane's path @SELVANE@ and the build's
//     binary folder @BIN@ (a dry run's script names them);
//   - a file's modification time is left out, and an image's DateTime (the time
//     it was written) becomes @TIME@; images are described by their header
//     and a hash of their stored pixels, read back through OpenImageIO, so a
//     different compressor build cannot change the transcript while a changed value
//     or header does.
//   - the user a cancel asks the job manager to match (`--user=UID`) becomes
//     @UID@;
//   - the seconds a frame's reading, filter and writing took (--json's "cost")
//     become @SECONDS@;
//   - in the record a sequence keeps beside each output (.NAME.selvane-made), the key
//     becomes @KEY@ (it digests the program and plug-in files, so it changes with
//     every build) and each file's identity @FILE@ (device, inode, size, time).
// Commands run with PATH holding no job manager's commands (or, in a case marked
// job-manager-stand-ins, only the fixture's stand-ins for them and the system's
// own folders), OCIO unset and the C locale, so what is installed on the machine
// cannot change what they say.
//
// SELVANE_UPDATE_TRANSCRIPTS=1 rewrites the expected files from this build instead
// of comparing them: for a change that is meant to alter what the commands say.

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "files/frame_pattern.h"
#include "matte_images.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

namespace fs = std::filesystem;
using OIIO::TypeDesc;

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

uint64_t Fnv1a(const void* data, size_t size) {
    uint64_t h = 14695981039346656037ull;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::string Hex(uint64_t v) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

/// A case of the table: its name and its command lines.
struct TranscriptCase {
    std::string name;
    std::vector<std::string> commands;
    bool standIns = false;  ///< the job manager's stand-in commands on the PATH
};

/// Splits a command line on blanks; single quotes keep blanks in one argument.
std::vector<std::string> SplitArgs(const std::string& line) {
    std::vector<std::string> args;
    std::string arg;
    bool inArg = false, quoted = false;
    for (char c : line) {
        if (c == '\'') {
            quoted = !quoted;
            inArg = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inArg) args.push_back(arg);
            arg.clear();
            inArg = false;
        } else {
            arg += c;
            inArg = true;
        }
    }
    if (inArg) args.push_back(arg);
    return args;
}

std::vector<TranscriptCase> LoadCases() {
    std::vector<TranscriptCase> cases;
    std::istringstream in(FileContents(std::string(SELVANE_TRANSCRIPT_DIR) + "/commands.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            const std::string flags = close == std::string::npos ? "" : line.substr(close + 1);
            cases.push_back({line.substr(1, close - 1),
                             {},
                             flags.find("job-manager-stand-ins") != std::string::npos});
        } else if (!cases.empty()) {
            cases.back().commands.push_back(line);
        }
    }
    return cases;
}

/// The header and stored pixels of every subimage and MIP level, as text.
std::string DescribeImage(const std::string& path) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) return "  not an image OpenImageIO reads\n";
    std::ostringstream s;
    s << "  format " << in->format_name() << "\n";
    for (int sub = 0; in->seek_subimage(sub, 0); ++sub) {
        for (int mip = 0; in->seek_subimage(sub, mip); ++mip) {
            const OIIO::ImageSpec spec = in->spec();
            s << "  subimage " << sub << " level " << mip << ": " << spec.width << "x"
              << spec.height << " at " << spec.x << "," << spec.y << ", display " << spec.full_width
              << "x" << spec.full_height << " at " << spec.full_x << "," << spec.full_y;
            if (spec.tile_width) s << ", tiles " << spec.tile_width << "x" << spec.tile_height;
            s << "\n  channels";
            for (int c = 0; c < spec.nchannels; ++c)
                s << " " << spec.channelnames[size_t(c)] << ":" << spec.channelformat(c).c_str();
            s << "\n";
            std::vector<std::string> attributes;
            for (const OIIO::ParamValue& p : spec.extra_attribs) {
                const std::string name = p.name().string();
                attributes.push_back(name + " = " +
                                     (name == "DateTime" ? "@TIME@" : p.get_string(0)));
            }
            std::sort(attributes.begin(), attributes.end());
            for (const std::string& a : attributes) s << "  " << a << "\n";
            std::vector<unsigned char> data(spec.image_bytes(true));
            if (!in->read_image(sub, mip, 0, spec.nchannels, TypeDesc::UNKNOWN, data.data()))
                s << "  pixels unreadable\n";
            else
                s << "  pixels " << Hex(Fnv1a(data.data(), data.size())) << "\n";
        }
    }
    return s.str();
}

bool IsImage(const std::string& path) {
    const std::string ext = fs::path(path).extension().string();
    return ext == ".exr" || ext == ".png" || ext == ".tif" || ext == ".tiff" || ext == ".jpg";
}

/// A line of a made-record with what differs between builds and machines left out:
/// the key (it digests the program and plug-in files) and each file's identity
/// (device, inode, size and modification time), keeping its kind and option.
std::string RecordLine(const std::string& line) {
    std::istringstream words(line);
    std::string kind, option;
    words >> kind >> option;
    if (kind == "key") return "key @KEY@";
    if (kind == "input" || kind == "output") return kind + " " + option + " @FILE@";
    return line;
}

/// A file's content as the transcript shows it: images described, text as it is,
/// other bytes in hexadecimal (the settings block is 116 of them).
std::string DescribeFile(const std::string& path) {
    if (IsImage(path)) return DescribeImage(path);
    const std::string bytes = FileContents(path);
    const bool text = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return c == '\n' || c == '\t' || (c >= ' ' && c < 127);
    });
    std::ostringstream s;
    if (text) {
        const bool record =
            path.size() > 13 && path.compare(path.size() - 13, 13, ".selvane-made") == 0;
        std::istringstream lines(bytes);
        std::string line;
        while (std::getline(lines, line)) s << "  | " << (record ? RecordLine(line) : line) << "\n";
        return s.str();
    }
    s << "  " << bytes.size() << " bytes";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) s << "\n ";
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", unsigned(static_cast<unsigned char>(bytes[i])));
        s << hex;
    }
    return s.str() + "\n";
}

/// Every file under `dir` by its path from there, with its content.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_directory()) {
            files[fs::relative(it->path(), dir).string() + "/"] = "";
        } else {
            files[fs::relative(it->path(), dir).string()] = FileContents(it->path().string());
        }
    }
    return files;
}

class Transcripts : public ::testing::TestWithParam<TranscriptCase> {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((dir / "no-commands").c_str(), 0755), 0);
        WriteFixtures();
    }

    /// The frames every case may use.
    void WriteFixtures() {
        // A 16-bit RGBA frame: a red block on a grey ramp, half transparent at the right.
        TestImage frame = MakeImage(8, 6, {"R", "G", "B", "A"}, TypeDesc::UINT16);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool block = x >= 2 && x < 5 && y >= 1 && y < 4;
                frame.At(x, y, 0) = block ? 52000 : 4000 * x;
                frame.At(x, y, 1) = block ? 9000 : 4000 * x;
                frame.At(x, y, 2) = block ? 6000 : 4000 * x + 1000 * y;
                frame.At(x, y, 3) = x == 7 ? 32768 : 65535;
            }
        WriteTestImage(dir / "frame.png", frame);

        // A short sequence of the same frame, the block moving right.
        for (long f : {1, 2, 3}) {
            TestImage moved = frame;
            for (int y = 1; y < 4; ++y) moved.At(int(f), y, 1) = 40000;
            WriteTestImage(FramePath(dir / "seq.####.png", f), moved);
        }

        // An EXR with a Cryptomatte layer and an object index pass.
        MatteFrame matte;
        matte.art = {"..aa..", ".aabb.", ".aabb.", "..cc.."};
        matte.legend = {{'a', {{"Car", 1.0f}}},
                        {'b', {{"Car", 0.5f}, {"Tree_01", 0.5f}}},
                        {'c', {{"Rock", 1.0f}}}};
        matte.objectIndex = {{'a', 3}, {'b', 3}, {'c', 7}};
        matte.extraNames = {"Lamp"};
        WriteMatteFrame(dir / "matte.exr", matte);
        for (long f : {1, 2}) WriteMatteFrame(FramePath(dir / "shot.####.exr", f), matte);

        // Stand-ins for the job manager's commands: sbatch queues job 42 and keeps
        // what it was sent, scontrol finds both of its tasks pending, as this user,
        // and every call is noted.
        ASSERT_EQ(mkdir((dir / "farm").c_str(), 0755), 0);
        const std::pair<const char*, std::string> commands[] = {
            {"sbatch", "cat > @DIR@/sbatch.script; echo \"$@\" >> @DIR@/sbatch.calls; echo 42"},
            {"scontrol",
             "echo \"$@\" >> @DIR@/scontrol.calls\n"
             "echo \"JobId=42 ArrayJobId=42 ArrayTaskId=0-1 JobName=selvane-out UserId=u($(id -u))"
             " JobState=PENDING Reason=Priority ExitCode=0:0\""},
            // Cancels only as the shot's job of this user, as the filters ask.
            {"scancel",
             "echo \"$@\" >> @DIR@/scancel.calls\n"
             "case \" $* \" in *\" --name=selvane-out --user=$(id -u) 42 \"*)\n"
             "  echo 'scancel: Terminating job 42_0' >&2 ;; *)\n"
             "  echo 'scancel: error: No active jobs match ALL job filters' >&2 ;; esac"}};
        for (const auto& [name, body] : commands) {
            std::string script = "#!/bin/sh\n" + body + "\n";
            ReplaceAll(script, "@DIR@", "'" + dir.Path() + "'");
            const std::string path = dir / (std::string("farm/") + name);
            std::ofstream(path) << script;
            ASSERT_EQ(chmod(path.c_str(), 0755), 0);
        }
    }

    /// The transcript of one command, paths made placeholders.
    std::string Run(const std::string& line, bool standIns) {
        std::vector<std::string> args;
        for (std::string a : SplitArgs(line)) {
            ReplaceAll(a, "@DIR@", dir.Path());
            ReplaceAll(a, "@PLUGIN@", SELVANE_PLUGIN);
            args.push_back(a);
        }
        RunSetup setup;
        setup.folder = dir.Path();
        const std::string path = standIns ? dir / "farm" + ":/usr/bin:/bin" : dir / "no-commands";
        setup.environment = {"PATH=" + path, "LC_ALL=C", "LANG=C", "OCIO=", "COLUMNS=80"};
        const std::map<std::string, std::string> before = Snapshot(dir.Path());
        const RunResult run = RunSelvane(args, setup);
        const std::map<std::string, std::string> after = Snapshot(dir.Path());

        std::ostringstream s;
        s << "$ selvane " << line << "\nexit " << run.status << "\n--- stdout\n" << run.out;
        if (!run.out.empty() && run.out.back() != '\n') s << "\n(no final newline)\n";
        s << "--- stderr\n" << run.err;
        if (!run.err.empty() && run.err.back() != '\n') s << "\n(no final newline)\n";
        for (const auto& [name, content] : after) {
            auto old = before.find(name);
            if (old != before.end() && old->second == content) continue;
            s << "--- " << (old == before.end() ? "new " : "changed ") << name << "\n";
            if (name.back() != '/') s << DescribeFile(dir / name);
        }
        for (const auto& [name, content] : before)
            if (!after.count(name)) s << "--- removed " << name << "\n";
        return Normalise(s.str());
    }

    std::string Normalise(std::string text) const {
        ReplaceAll(text, dir.Path(), "@DIR@");
        ReplaceAll(text, SELVANE_PLUGIN, "@PLUGIN@");
        ReplaceAll(text, SELVANE_EXECUTABLE, "@SELVANE@");
        ReplaceAll(text, fs::path(SELVANE_EXECUTABLE).parent_path().string(), "@BIN@");
        static const std::regex user("--user=[0-9]+");
        text = std::regex_replace(text, user, "--user=@UID@");
        static const std::regex seconds("\"(decode|filter|encode)_seconds\":[0-9.]+");
        return std::regex_replace(text, seconds, "\"$1_seconds\":@SECONDS@");
    }

    ScratchDir dir;
};

TEST_P(Transcripts, SayWhatTheyAlwaysSaid) {
    const TranscriptCase& c = GetParam();
    std::string transcript;
    for (const std::string& command : c.commands) transcript += Run(command, c.standIns) + "\n";
    const std::string expectedPath =
        std::string(SELVANE_TRANSCRIPT_DIR) + "/expected/" + c.name + ".txt";
    const char* update = std::getenv("SELVANE_UPDATE_TRANSCRIPTS");
    if (update && std::string(update) == "1") {
        std::ofstream(expectedPath, std::ios::binary) << transcript;
        return;
    }
    ASSERT_TRUE(fs::exists(expectedPath))
        << expectedPath << " is missing; SELVANE_UPDATE_TRANSCRIPTS=1 writes it";
    const std::string expected = FileContents(expectedPath);
    if (expected == transcript) return;
    // The first line that differs, then the whole transcript for a diff by hand.
    std::istringstream a(expected), b(transcript);
    std::string la, lb;
    int line = 0;
    bool moreA = true, moreB = true;
    do {
        ++line;
        moreA = bool(std::getline(a, la));
        moreB = bool(std::getline(b, lb));
        if (!moreA) la = "(end)";
        if (!moreB) lb = "(end)";
    } while (moreA && moreB && la == lb);
    ADD_FAILURE() << expectedPath << " differs from line " << line << ":\n  expected: " << la
                  << "\n  now:      " << lb << "\n--- now in full:\n"
                  << transcript;
}

INSTANTIATE_TEST_SUITE_P(Commands, Transcripts, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<TranscriptCase>& info) {
                             return info.param.name;
                         });

}  // namespace
