#include "files/checked_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/format_traits.h"

/// The file OpenImageIO writes through: stdio underneath, with the first failure kept.
class CheckedOutput::File : public OIIO::Filesystem::IOFile {
  public:
    explicit File(const std::string& path) : IOFile(path, Write) {
        if (!m_file) Fail("cannot create the file");
    }
    size_t write(const void* buf, size_t size) override {
        const size_t done = IOFile::write(buf, size);
        if (done != size) Fail("a write failed");
        return done;
    }
    size_t pwrite(const void* buf, size_t size, int64_t offset) override {
        const size_t done = IOFile::pwrite(buf, size, offset);
        if (done != size) Fail("a write failed");
        return done;
    }
    bool seek(int64_t offset) override {
        const bool ok = IOFile::seek(offset);
        if (!ok) Fail("a seek failed");
        return ok;
    }
    void close() override {
        // Buffered writes fail only when flushed; fclose reports the last of them.
        if (m_file && m_auto_close) {
            if (std::fflush(m_file) != 0 || std::ferror(m_file)) Fail("a write failed");
            if (std::fclose(m_file) != 0) Fail("closing the file failed");
            m_file = nullptr;
        }
        IOFile::close();
    }
    const std::string& Failure() const { return failure_; }

  private:
    void Fail(const char* what) {
        if (failure_.empty()) failure_ = std::string(what) + ": " + std::strerror(errno);
    }
    std::string failure_;
};

CheckedOutput::CheckedOutput() = default;

CheckedOutput::~CheckedOutput() {
    out_.reset();
    file_.reset();
}

bool CheckedOutput::Open(std::unique_ptr<OIIO::ImageOutput> out, const std::string& path,
                         const std::string& shownAs, const OIIO::ImageSpec& spec,
                         std::string& error) {
    return Open(std::move(out), path, shownAs, std::vector<OIIO::ImageSpec>{spec}, error);
}

namespace {
/// `spec` with the file to write through, when there is one.
OIIO::ImageSpec Through(OIIO::ImageSpec spec, OIIO::Filesystem::IOProxy* proxy) {
    if (proxy) spec.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
    return spec;
}
}  // namespace

bool CheckedOutput::Open(std::unique_ptr<OIIO::ImageOutput> out, const std::string& path,
                         const std::string& shownAs, const std::vector<OIIO::ImageSpec>& specs,
                         std::string& error, bool levels) {
    out_ = std::move(out);
    path_ = path;
    shownAs_ = shownAs;
    // A format whose writer cannot write (or append) through a proxy is written by
    // path and read back.
    const bool appends = specs.size() > 1 || levels;
    const FormatTraits& format = TraitsOf(out_->format_name());
    if (out_->supports("ioproxy") && format.writesThroughProxy &&
        (!appends || format.appendsThroughProxy)) {
        file_ = std::make_unique<File>(path);
        if (!file_->Failure().empty()) {
            error = "cannot write " + shownAs + ": " + file_->Failure();
            return false;
        }
    }
    // Every spec names the file: a writer that starts a subimage afresh (a TIFF
    // page) would otherwise open the path again and lose what went before.
    std::vector<OIIO::ImageSpec> opened;
    for (const OIIO::ImageSpec& spec : specs) opened.push_back(Through(spec, file_.get()));
    const bool open = opened.size() == 1 ? out_->open(path, opened[0])
                                         : out_->open(path, int(opened.size()), opened.data());
    if (!open) {
        const std::string why = out_->geterror();
        error = "cannot write " + shownAs + ": " + (why.empty() ? "the file cannot be made" : why);
        return false;
    }
    return true;
}

bool CheckedOutput::Append(const OIIO::ImageSpec& spec, OIIO::ImageOutput::OpenMode mode,
                           std::string& error) {
    if (out_->open(path_, Through(spec, file_.get()), mode)) return true;
    const std::string why = out_->geterror();
    error = "cannot write " + shownAs_ + ": " + (why.empty() ? "the file cannot be made" : why);
    return false;
}

bool CheckedOutput::Close(std::string& error) {
    if (!out_) {
        error = "cannot write " + shownAs_ + ": the file was never opened";
        return false;
    }
    const bool closed = out_->close();
    const std::string why = out_->geterror();
    // A format library may keep its file until it is destroyed.
    out_.reset();
    if (file_) file_->close();
    if (!closed) {
        error = "cannot write " + shownAs_ + ": " + (why.empty() ? "the write failed" : why);
        return false;
    }
    if (file_) {
        if (!file_->Failure().empty()) {
            error = "cannot write " + shownAs_ + ": " + file_->Failure();
            return false;
        }
        return true;
    }
    // Written by path, unchecked: only a complete file reads back whole, every
    // subimage and level of it.
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path_);
    bool whole = false;
    if (in) {
        whole = true;
        for (int s = 0; whole && in->seek_subimage(s, 0); ++s)
            for (int m = 0; whole && in->seek_subimage(s, m); ++m) {
                const OIIO::ImageSpec spec = in->spec();
                std::vector<unsigned char> pixels(spec.image_bytes());
                whole = in->read_image(s, m, 0, spec.nchannels, OIIO::TypeUnknown, pixels.data()) &&
                        in->geterror().empty();
            }
        in->close();
    }
    OIIO::geterror();
    if (!whole) {
        error = "cannot write " + shownAs_ +
                ": the written file does not read back whole (the "
                "disk may be full)";
        return false;
    }
    return true;
}
