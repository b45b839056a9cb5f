#pragma once
/// A submitted shot's job folder: what the shot was submitted with, frozen (the
/// program, apply's arguments, the settings block, the frame list), and one run
/// folder per submission with its batch script, its tasks' frames, the job
/// manager's job ID and one log per task.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/filter_settings.h"

/// What the job manager is asked for; kept so a resumed shot asks the same.
struct ResourceRequest {
    long chunk = 0;        ///< frames per task
    long cpusPerTask = 0;  ///< 0: the manager's default
    std::string partition, time, mem, account;
};

/// The job manager a job folder names when it names none: folders made before
/// the manager was recorded were all Slurm's.
constexpr const char* DefaultManagerKey = "slurm";

struct ShotManifest {
    std::string manager = DefaultManagerKey;  ///< the job manager its runs went to
    std::string selvane;                      ///< the program every task runs, absolute
    std::vector<std::string> applyArgs;       ///< after "apply": files, channels, the frozen block
    std::string output;        ///< -o pattern, absolute: a frame is written when it exists
    std::vector<long> frames;  ///< every frame of the shot, in order
    ResourceRequest request;
};

/// Frames as ranges, first to last, both included.
using FrameRanges = std::vector<std::pair<long, long>>;

struct RunRecord {
    int number = 0;
    std::string folder;                   ///< absolute
    std::string jobId;                    ///< empty when the submission never went through
    std::vector<std::string> taskFrames;  ///< frames of array task k, as a range list
    std::vector<FrameRanges> taskRanges;  ///< the same, parsed (filled by ReadJobFolder)
};

struct JobFolder {
    std::string path;  ///< absolute
    ShotManifest shot;
    std::vector<RunRecord> runs;  ///< in submission order
    uid_t owner = uid_t(-1);      ///< who wrote the shot file: its jobs run as that user
};

/// The most a file of a job folder may hold (a task log is read from its end).
constexpr size_t JobFileLimit = size_t(64) << 20;

/// Reads a file of a job folder: a regular file only, opened without following a
/// final link and without waiting on a FIFO, and no more than `limit` bytes. With
/// `tail`, a longer file gives its last `limit` bytes; without, it is refused.
/// `owner`, when given, gets the file's owner. False with `error` set.
bool ReadJobFile(const std::string& path, size_t limit, std::string& text, std::string& error,
                 bool tail = false, uid_t* owner = nullptr);

/// A frame list as this program writes it ("1-7,9,12-14", or with ", " between
/// ranges as the logs say it), as ranges in ascending order. No frame may be
/// named twice. The cost grows with the text, never with the frames a range
/// holds; false when the text is no such list.
bool ParseFrameRanges(const std::string& text, FrameRanges& ranges);

/// The job name submit gives every run of a shot, from its output pattern.
std::string ShotJobName(const std::string& outputPattern);

/// Every output pattern of the shot: -o's, then the mask's and the ID images'.
/// A frame is written when all of them exist, as apply judges it.
std::vector<std::string> OutputPatterns(const ShotManifest& shot);

/// True when every output of `frame` exists.
bool FrameWritten(const std::vector<std::string>& outputPatterns, long frame);

/// File names inside a job folder.
std::string SettingsPath(const std::string& jobFolder);

/// The default job folder of a shot: beside its output, named after it
/// (sh010.####.exr -> sh010.selvane-job).
std::string DefaultJobFolder(const std::string& outputPattern);

/// Creates the folder (its parent must exist; it must not exist or be empty) and
/// writes the manifest, the frozen block and the frame list. False with `error`.
bool CreateJobFolder(const std::string& path, const ShotManifest& shot,
                     const FilterSettings& settings, std::string& error);

/// Reads a job folder back. False with `error` naming the folder and the problem.
bool ReadJobFolder(const std::string& path, JobFolder& folder, std::string& error);

/// Makes the next run folder with its tasks' frames and batch script.
bool AddRun(JobFolder& folder, const std::vector<std::string>& taskFrames,
            const std::string& script, RunRecord& run, std::string& error);

/// The next run's folder, for a script that names it before it exists.
std::string NextRunFolder(const JobFolder& folder);

/// Records the job ID a run was given.
bool RecordJobId(RunRecord& run, const std::string& jobId, std::string& error);

/// Frames as a range list --frames takes: 1-7,9,12-14.
std::string FrameRangeList(const std::vector<long>& frames);

/// Frames (in order) in groups of `chunk`, the last one shorter.
std::vector<std::vector<long>> SplitIntoChunks(const std::vector<long>& frames, long chunk);

/// Writes `text` to `path` through a temporary file renamed into place.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error);

/// The manifest as its file holds it, and back.
std::string ManifestText(const ShotManifest& shot);
bool ParseManifest(const std::string& text, ShotManifest& shot, std::string& error);
