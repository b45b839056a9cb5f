#pragma once
/// Image files written with every write checked. Some of OpenImageIO's writers
/// ignore what their format library's write callback returns, so a full disk
/// leaves a short file they call written. Writing through a file of our own that
/// records any failed write, flush or close catches it for every format that
/// takes one; a format that does not is read back whole instead.

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <memory>
#include <string>
#include <vector>

/// The output writes through the file until it is destroyed (a format library may
/// still seek or write from its destructor), so this owns both and always ends
/// the output first.
class CheckedOutput {
  public:
    CheckedOutput();
    ~CheckedOutput();
    CheckedOutput(const CheckedOutput&) = delete;
    CheckedOutput& operator=(const CheckedOutput&) = delete;

    /// Takes `out` and opens it on `path` with `spec`, through a checked file where
    /// the format takes one. False with `error` naming `shownAs` and the reason.
    bool Open(std::unique_ptr<OIIO::ImageOutput> out, const std::string& path,
              const std::string& shownAs, const OIIO::ImageSpec& spec, std::string& error);
    /// The same for a file of several subimages, one spec each; the first is
    /// opened for writing, the others follow with Append, as do MIP levels when
    /// `levels` says some will.
    bool Open(std::unique_ptr<OIIO::ImageOutput> out, const std::string& path,
              const std::string& shownAs, const std::vector<OIIO::ImageSpec>& specs,
              std::string& error, bool levels = false);

    /// The output, once opened.
    OIIO::ImageOutput& Output() { return *out_; }
    /// Starts the next subimage or MIP level (`mode` AppendSubimage or
    /// AppendMIPLevel) with `spec`, through the same file. False with `error` set.
    bool Append(const OIIO::ImageSpec& spec, OIIO::ImageOutput::OpenMode mode, std::string& error);

    /// Closes the output and the file, and checks that everything reached the
    /// file. False with `error` naming `shownAs` and the reason.
    bool Close(std::string& error);

  private:
    class File;
    /// Declared before the output, so that even a forgotten Close destroys the
    /// output while its file still exists.
    std::unique_ptr<File> file_;
    std::unique_ptr<OIIO::ImageOutput> out_;
    std::string path_;
    std::string shownAs_;
};
