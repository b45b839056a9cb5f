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

class CheckedOutput {
  public:
    CheckedOutput();
    ~CheckedOutput();
    CheckedOutput(const CheckedOutput&) = delete;
    CheckedOutput& operator=(const CheckedOutput&) = delete;

    /// Opens `out` on `path` with `spec`, through a checked file where the format
    /// takes one. False with `error` naming `shownAs` and the reason.
    bool Open(OIIO::ImageOutput& out, const std::string& path, const std::string& shownAs,
              const OIIO::ImageSpec& spec, std::string& error);
    /// The same for a file of several subimages, one spec each; the first is
    /// opened for writing, the others follow with AppendSubimage.
    bool Open(OIIO::ImageOutput& out, const std::string& path, const std::string& shownAs,
              const std::vector<OIIO::ImageSpec>& specs, std::string& error);

    /// Closes `out` and the file, and checks that everything reached the file.
    /// False with `error` naming `shownAs` and the reason.
    bool Close(OIIO::ImageOutput& out, std::string& error);

  private:
    class File;
    std::unique_ptr<File> file_;
    std::string path_;
    std::string shownAs_;
};
