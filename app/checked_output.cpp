#include "app/checked_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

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
CheckedOutput::~CheckedOutput() = default;

bool CheckedOutput::Open(OIIO::ImageOutput& out, const std::string& path,
                         const std::string& shownAs, const OIIO::ImageSpec& spec,
                         std::string& error) {
    return Open(out, path, shownAs, std::vector<OIIO::ImageSpec>{spec}, error);
}

bool CheckedOutput::Open(OIIO::ImageOutput& out, const std::string& path,
                         const std::string& shownAs, const std::vector<OIIO::ImageSpec>& specs,
                         std::string& error) {
    path_ = path;
    shownAs_ = shownAs;
    std::vector<OIIO::ImageSpec> opened = specs;
    OIIO::ImageSpec& withFile = opened[0];
    if (out.supports("ioproxy")) {
        file_ = std::make_unique<File>(path);
        if (!file_->Failure().empty()) {
            error = "cannot write " + shownAs + ": " + file_->Failure();
            return false;
        }
        OIIO::Filesystem::IOProxy* proxy = file_.get();
        withFile.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
    }
    const bool open = opened.size() == 1 ? out.open(path, withFile)
                                         : out.open(path, int(opened.size()), opened.data());
    if (!open) {
        const std::string why = out.geterror();
        error = "cannot write " + shownAs + ": " + (why.empty() ? "the file cannot be made" : why);
        return false;
    }
    return true;
}

bool CheckedOutput::Close(OIIO::ImageOutput& out, std::string& error) {
    const bool closed = out.close();
    const std::string why = out.geterror();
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
    // Written by path, unchecked: only a complete file reads back whole.
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path_);
    bool whole = false;
    if (in) {
        const OIIO::ImageSpec& spec = in->spec();
        std::vector<unsigned char> pixels(spec.image_bytes());
        whole = in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeUnknown, pixels.data()) &&
                in->geterror().empty();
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
