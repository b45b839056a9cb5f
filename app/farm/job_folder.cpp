#include "farm/job_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/frame_pattern.h"
#include "files/output_kinds.h"
#include "files/pending_outputs.h"
#include "files/plain_text.h"
#include "settings/settings_file.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* ManifestName = "shot";
constexpr const char* FramesName = "frames";
constexpr const char* TasksName = "tasks";
constexpr const char* JobIdName = "job";
constexpr const char* ScriptName = "batch.sh";

/// A value on one line: backslash, newline and carriage return escaped.
std::string Escaped(const std::string& value) {
    std::string s;
    for (char c : value) {
        if (c == '\\')
            s += "\\\\";
        else if (c == '\n')
            s += "\\n";
        else if (c == '\r')
            s += "\\r";
        else
            s += c;
    }
    return s;
}

bool Unescaped(const std::string& text, std::string& value) {
    value.clear();
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '\\') {
            value += text[k];
            continue;
        }
        if (++k == text.size()) return false;
        if (text[k] == '\\')
            value += '\\';
        else if (text[k] == 'n')
            value += '\n';
        else if (text[k] == 'r')
            value += '\r';
        else
            return false;
    }
    return true;
}

bool ReadWhole(const std::string& path, std::string& text, std::string& error,
               uid_t* owner = nullptr) {
    return ReadJobFile(path, JobFileLimit, text, error, false, owner);
}

/// A job ID as the job manager gives it: digits only, so it can never be read as
/// an option of the commands it is handed to.
bool PlainJobId(const std::string& id) {
    return !id.empty() && id.size() <= 18 &&
           id.find_first_not_of("0123456789") == std::string::npos;
}

bool ParseLong(const std::string& text, long& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

bool ReadJobFile(const std::string& path, size_t limit, std::string& text, std::string& error,
                 bool tail, uid_t* owner) {
    text.clear();
    // A link or a FIFO put in place of a file must neither block nor lead elsewhere.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error =
            "cannot read " + path + ": " +
            (errno == ELOOP ? std::string("it is a link, and a job folder's files are read only "
                                          "as plain files")
                            : std::string(std::strerror(errno)));
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot read " + path + ": it is not a plain file";
        return false;
    }
    if (owner) *owner = st.st_uid;
    off_t from = 0;
    if (size_t(st.st_size) > limit) {
        if (!tail) {
            error = "cannot read " + path + ": it holds " + std::to_string(st.st_size) +
                    " bytes, more than a job folder's file may (" + std::to_string(limit) + ")";
            return false;
        }
        from = st.st_size - off_t(limit);
    }
    text.resize(std::min(limit, size_t(st.st_size)));
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = pread(fd, &text[got], text.size() - got, from + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;  // shortened while read
        got += size_t(n);
    }
    text.resize(got);
    return true;
}

bool ParseFrameRanges(const std::string& text, FrameRanges& ranges) {
    RangeListForm form;
    form.spaceAfterComma = true;
    if (!ParseRangeList(text, ranges, form)) return false;
    // Given in any order (as --frames took them), but no frame twice.
    std::sort(ranges.begin(), ranges.end());
    for (size_t k = 1; k < ranges.size(); ++k)
        if (ranges[k].first <= ranges[k - 1].second) return false;
    return true;
}

std::string ShotJobName(const std::string& outputPattern) {
    // No character a job manager or a terminal treats specially.
    std::string name = fs::path(DefaultJobFolder(outputPattern)).stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            c = '_';
    return "selvane-" + name.substr(0, 40);
}

std::vector<std::string> OutputPatterns(const ShotManifest& shot) {
    std::vector<std::string> patterns{shot.output};
    for (size_t k = 0; k + 1 < shot.applyArgs.size(); ++k) {
        const std::string& a = shot.applyArgs[k];
        const OutputKindRow* row = FindOutputKind(a);
        if (row && row->kind != ColourOutput) patterns.push_back(shot.applyArgs[++k]);
    }
    return patterns;
}

bool FrameWritten(const std::vector<std::string>& outputPatterns, long frame) {
    for (const std::string& pattern : outputPatterns) {
        std::error_code ec;
        if (!fs::exists(FramePath(pattern, frame), ec)) return false;
    }
    return true;
}

std::string SettingsPath(const std::string& jobFolder) {
    return (fs::path(jobFolder) / "settings.slv").string();
}

std::string DefaultJobFolder(const std::string& outputPattern) {
    const fs::path output(outputPattern);
    std::string name = output.stem().string();
    const size_t place = name.find_first_of("#@%\\");
    if (place != std::string::npos) name = name.substr(0, place);
    while (!name.empty() && (name.back() == '.' || name.back() == '_' || name.back() == '-'))
        name.pop_back();
    if (name.empty()) name = "shot";
    return (output.parent_path() / (name + ".selvane-job")).string();
}

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error) {
    // The same commit as every other output: a unique temporary, checked writes,
    // flushed to disk before the rename.
    PendingOutputs outputs;
    std::string temporary;
    if (!outputs.Add(path, temporary, error)) return false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    return outputs.Commit(error);
}

std::string ManifestText(const ShotManifest& shot) {
    std::string s =
        "# A shot submitted by selvane submit; read by selvane status, cancel and\n"
        "# submit --resume. Values escape \\ as \\\\ and a line break as \\n.\n"
        "version=1\n";
    auto put = [&](const char* key, const std::string& value) {
        s += std::string(key) + "=" + Escaped(value) + "\n";
    };
    put("manager", shot.manager);
    put("selvane", shot.selvane);
    put("output", shot.output);
    put("chunk", std::to_string(shot.request.chunk));
    if (shot.request.cpusPerTask > 0)
        put("cpus-per-task", std::to_string(shot.request.cpusPerTask));
    if (!shot.request.partition.empty()) put("partition", shot.request.partition);
    if (!shot.request.time.empty()) put("time", shot.request.time);
    if (!shot.request.mem.empty()) put("mem", shot.request.mem);
    if (!shot.request.account.empty()) put("account", shot.request.account);
    for (const std::string& a : shot.applyArgs) put("arg", a);
    return s;
}

bool ParseManifest(const std::string& text, ShotManifest& shot, std::string& error) {
    shot = ShotManifest();
    bool versioned = false;
    for (const std::string& line : Lines(text)) {
        if (line[0] == '#') continue;
        const size_t eq = line.find('=');
        std::string value;
        if (eq == std::string::npos || !Unescaped(line.substr(eq + 1), value)) {
            error = "a line it cannot read: " + line;
            return false;
        }
        const std::string key = line.substr(0, eq);
        bool ok = true;
        if (key == "version")
            ok = versioned = value == "1";
        else if (key == "manager")
            ok = !(shot.manager = value).empty();
        else if (key == "selvane")
            shot.selvane = value;
        else if (key == "output")
            shot.output = value;
        else if (key == "chunk")
            ok = ParseLong(value, shot.request.chunk) && shot.request.chunk > 0;
        else if (key == "cpus-per-task")
            ok = ParseLong(value, shot.request.cpusPerTask) && shot.request.cpusPerTask > 0;
        else if (key == "partition")
            shot.request.partition = value;
        else if (key == "time")
            shot.request.time = value;
        else if (key == "mem")
            shot.request.mem = value;
        else if (key == "account")
            shot.request.account = value;
        else if (key == "arg")
            shot.applyArgs.push_back(value);
        // Unknown keys come from a newer version; what this one needs is checked below.
        if (!ok) {
            error = "a value it cannot use: " + line;
            return false;
        }
    }
    if (!versioned || shot.selvane.empty() || shot.output.empty() || shot.applyArgs.empty() ||
        shot.request.chunk <= 0) {
        error = "its shot file misses the version, program, output, chunk or arguments";
        return false;
    }
    return true;
}

bool CreateJobFolder(const std::string& path, const ShotManifest& shot,
                     const FilterSettings& settings, std::string& error) {
    auto inUse = [&]() {
        error = "the job folder " + path +
                " already exists; resume its shot with selvane submit --resume, or choose "
                "another with --job-dir";
        return false;
    };
    if (mkdir(path.c_str(), 0777) != 0) {
        const int reason = errno;
        std::error_code ec;
        if (reason != EEXIST) {
            error = "cannot make the job folder " + path + ": " + std::strerror(reason);
            return false;
        }
        if (!fs::is_directory(path, ec) || !fs::is_empty(path, ec)) return inUse();
    }
    // The folder is this submission's once it holds a shot file made here first:
    // two submits racing for one folder cannot both take it.
    const std::string manifest = (fs::path(path) / ManifestName).string();
    const int claim =
        open(manifest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (claim < 0) {
        const int reason = errno;
        if (reason == EEXIST) return inUse();
        error = "cannot make the job folder " + path + ": " + std::strerror(reason);
        return false;
    }
    close(claim);
    if (!WriteFileAtomically(manifest, ManifestText(shot), error) ||
        !WriteSettingsFile(SettingsPath(path), settings, error) ||
        !WriteFileAtomically((fs::path(path) / FramesName).string(),
                             FrameRangeList(shot.frames) + "\n", error)) {
        std::error_code ec;
        fs::remove_all(path, ec);
        return false;
    }
    return true;
}

bool ReadJobFolder(const std::string& path, JobFolder& folder, std::string& error) {
    std::error_code ec;
    folder = JobFolder();
    folder.path = fs::absolute(path, ec).lexically_normal().string();
    if (!folder.path.empty() && folder.path.size() > 1 && folder.path.back() == '/')
        folder.path.pop_back();
    const fs::path dir(folder.path);
    std::string text;
    if (!fs::is_directory(dir, ec) || !fs::exists(fs::symlink_status(dir / ManifestName, ec))) {
        error = path + " is not a job folder of selvane submit (it has no shot file)";
        return false;
    }
    auto damaged = [&](const std::string& why) {
        error = "the job folder " + path + " is damaged: " + why;
        return false;
    };
    if (!ReadWhole((dir / ManifestName).string(), text, error, &folder.owner)) return false;
    if (!ParseManifest(text, folder.shot, error)) return damaged(error);
    if (!ReadWhole((dir / FramesName).string(), text, error)) return false;
    FrameRanges ranges;
    const size_t lineEnd = text.find('\n');
    if (!ParseFrameRanges(text.substr(0, lineEnd), ranges) || ranges.empty())
        return damaged("its frame list is not a range list");
    unsigned long count = 0;
    for (const auto& [first, last] : ranges) {
        count += (unsigned long)(last - first) + 1;
        if (count > (unsigned long)(MostFrames)) return damaged("its frame list is too long");
    }
    folder.shot.frames.reserve(count);
    for (const auto& [first, last] : ranges)
        for (long f = first;; ++f) {
            folder.shot.frames.push_back(f);
            if (f == last) break;
        }
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        long number = 0;
        // A link named like a run folder is no run of this shot.
        if (name.rfind("run-", 0) != 0 || !ParseLong(name.substr(4), number) || number <= 0 ||
            number > 1000000 || !entry.is_directory(ec) || entry.is_symlink(ec))
            continue;
        RunRecord run;
        run.number = int(number);
        run.folder = entry.path().string();
        if (!ReadWhole((entry.path() / TasksName).string(), text, error)) continue;
        // Each task holds a frame at least, so a run never has more tasks than the
        // shot has frames; a tasks file that says otherwise is not one submit wrote.
        run.taskFrames = Lines(text);
        bool readable = run.taskFrames.size() <= folder.shot.frames.size();
        for (const std::string& task : run.taskFrames) {
            if (!readable) break;
            run.taskRanges.emplace_back();
            readable =
                ParseFrameRanges(task, run.taskRanges.back()) && !run.taskRanges.back().empty();
        }
        if (!readable) continue;
        if (ReadWhole((entry.path() / JobIdName).string(), text, error) && !Lines(text).empty()) {
            run.jobId = Lines(text)[0];
            // Anything else there was not written by submit: the run is not to be trusted.
            if (!PlainJobId(run.jobId)) continue;
        }
        folder.runs.push_back(run);
    }
    error.clear();
    std::sort(folder.runs.begin(), folder.runs.end(),
              [](const RunRecord& a, const RunRecord& b) { return a.number < b.number; });
    return true;
}

std::string NextRunFolder(const JobFolder& folder) {
    const int next = folder.runs.empty() ? 1 : folder.runs.back().number + 1;
    return (fs::path(folder.path) / ("run-" + std::to_string(next))).string();
}

bool AddRun(JobFolder& folder, const std::vector<std::string>& taskFrames,
            const std::string& script, RunRecord& run, std::string& error) {
    run = RunRecord();
    run.folder = NextRunFolder(folder);
    run.number = folder.runs.empty() ? 1 : folder.runs.back().number + 1;
    run.taskFrames = taskFrames;
    for (const std::string& task : taskFrames) {
        run.taskRanges.emplace_back();
        ParseFrameRanges(task, run.taskRanges.back());
    }
    std::error_code ec;
    if (!fs::create_directory(run.folder, ec)) {
        error = "cannot make " + run.folder + ": " +
                (ec ? ec.message() : std::string("it exists already"));
        return false;
    }
    std::string tasks;
    for (const std::string& t : taskFrames) tasks += t + "\n";
    if (!WriteFileAtomically((fs::path(run.folder) / TasksName).string(), tasks, error) ||
        !WriteFileAtomically((fs::path(run.folder) / ScriptName).string(), script, error)) {
        fs::remove_all(run.folder, ec);
        return false;
    }
    fs::permissions(fs::path(run.folder) / ScriptName, fs::perms::owner_exec, fs::perm_options::add,
                    ec);
    folder.runs.push_back(run);
    return true;
}

bool RecordJobId(RunRecord& run, const std::string& jobId, std::string& error) {
    run.jobId = jobId;
    return WriteFileAtomically((fs::path(run.folder) / JobIdName).string(), jobId + "\n", error);
}

std::string FrameRangeList(const std::vector<long>& frames) {
    std::string text;
    for (size_t k = 0; k < frames.size();) {
        size_t end = k;
        while (end + 1 < frames.size() && frames[end + 1] == frames[end] + 1) ++end;
        if (!text.empty()) text += ',';
        text += std::to_string(frames[k]);
        if (end > k) text += "-" + std::to_string(frames[end]);
        k = end + 1;
    }
    return text;
}

std::vector<std::vector<long>> SplitIntoChunks(const std::vector<long>& frames, long chunk) {
    std::vector<std::vector<long>> chunks;
    const size_t size = size_t(std::max(chunk, 1L));
    for (size_t k = 0; k < frames.size(); k += size)
        chunks.emplace_back(frames.begin() + long(k),
                            frames.begin() + long(std::min(frames.size(), k + size)));
    return chunks;
}
