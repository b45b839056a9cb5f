#include "host/bitmap.h"

#include <algorithm>
#include <new>

namespace {
BitmapManager theManager;
}
BitmapManager* TheManager = &theManager;

// ---- BitmapStorage ----------------------------------------------------------

BitmapStorage::BitmapStorage(int width, int height)
    : width_(width), height_(height), pixels_(size_t(width) * size_t(height)) {}

BitmapStorage::~BitmapStorage() = default;

bool BitmapStorage::ReadFails(int x, int y) {
    const long number = readCalls_++;
    if (number == failReadNumber_) return true;
    return !failingReads_.empty() && failingReads_[Index(x, y)];
}

bool BitmapStorage::WriteFails(int x, int y) {
    const long number = writeCalls_++;
    if (number == failWriteNumber_) return true;
    return !failingWrites_.empty() && failingWrites_[Index(x, y)];
}

// The hot path of every rule: a read or write without hooks armed costs a bounds
// check and a copy; the fault hooks are looked at only once one is armed.
int BitmapStorage::Read(int x, int y, int count, BMM_Color_64* out) {
    ++reads_;
    if (out == nullptr || count < 1 || x < 0 || y < 0 || y >= height_ || x >= width_ ||
        count > width_ - x)
        return 0;
    if (readHooks_)
        for (int k = 0; k < count; ++k)
            if (ReadFails(x + k, y)) return 0;
    const BMM_Color_64* from = &pixels_[Index(x, y)];
    if (count == 1)
        *out = *from;
    else
        std::copy_n(from, size_t(count), out);
    return 1;
}

int BitmapStorage::ReadPixels(int x, int y, int count, BMM_Color_64* out) {
    return Read(x, y, count, out);
}

int BitmapStorage::ReadPixelsAlt(int x, int y, int count, BMM_Color_64* out) {
    return Read(x, y, count, out);
}

int BitmapStorage::PutPixels(int x, int y, int count, const BMM_Color_64* in) {
    ++writes_;
    if (in == nullptr || count < 1 || x < 0 || y < 0 || y >= height_ || x >= width_ ||
        count > width_ - x)
        return 0;
    if (writeHooks_)
        for (int k = 0; k < count; ++k)
            if (WriteFails(x + k, y)) return 0;
    BMM_Color_64* to = &pixels_[Index(x, y)];
    if (count == 1)
        *to = *in;
    else
        std::copy_n(in, size_t(count), to);
    return 1;
}

int BitmapStorage::CopyImageFrom(Bitmap* from, int, int) {
    if (from == nullptr || from->Storage() == nullptr) return 0;
    const BitmapStorage& other = *from->Storage();
    if (other.width_ != width_ || other.height_ != height_) return 0;
    pixels_ = other.pixels_;
    return 1;
}

uint32_t BitmapStorage::PresentChannels() { return present_; }

void BitmapStorage::AddChannels(uint32_t bits) {
    bits &= ~refused_;
    const size_t n = size_t(width_) * size_t(height_);
    try {
        if ((bits & EffectsChannel) && !(present_ & EffectsChannel)) {
            effects_.assign(n, 0);
            present_ |= EffectsChannel;
        }
        if ((bits & ObjectChannel) && !(present_ & ObjectChannel)) {
            objects_.assign(n, 0);
            present_ |= ObjectChannel;
        }
    } catch (const std::bad_alloc&) {
        // A channel that cannot be had stays absent.
    }
}

void* BitmapStorage::ChannelData(uint32_t channelBit, uint32_t* channelType) {
    if (channelBit & refused_) return nullptr;
    if (channelBit == EffectsChannel && (present_ & EffectsChannel)) {
        if (channelType) *channelType = ChannelTypeUint8;
        return effects_.data();
    }
    if (channelBit == ObjectChannel && (present_ & ObjectChannel)) {
        if (channelType) *channelType = ChannelTypeUint16;
        return objects_.data();
    }
    return nullptr;
}

void BitmapStorage::FailReadsAt(int x, int y) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    if (failingReads_.empty()) failingReads_.assign(pixels_.size(), false);
    failingReads_[Index(x, y)] = true;
    readHooks_ = true;
}

void BitmapStorage::FailWritesAt(int x, int y) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    if (failingWrites_.empty()) failingWrites_.assign(pixels_.size(), false);
    failingWrites_[Index(x, y)] = true;
    writeHooks_ = true;
}

void BitmapStorage::FailReadNumber(long n) {
    readCalls_ = 0;
    failReadNumber_ = n;
    readHooks_ = n >= 0 || !failingReads_.empty();
}

void BitmapStorage::FailWriteNumber(long n) {
    writeCalls_ = 0;
    failWriteNumber_ = n;
    writeHooks_ = n >= 0 || !failingWrites_.empty();
}

void BitmapStorage::RefuseChannels(uint32_t bits) { refused_ = bits; }

void BitmapStorage::ClearFaults() {
    failingReads_.clear();
    failingWrites_.clear();
    readCalls_ = writeCalls_ = 0;
    failReadNumber_ = failWriteNumber_ = -1;
    readHooks_ = writeHooks_ = false;
    refused_ = 0;
    reads_ = writes_ = 0;
}

// ---- Bitmap -----------------------------------------------------------------

int Bitmap::PutPixels(int x, int y, int count, const BMM_Color_64* in) {
    return storage_ ? storage_->PutPixels(x, y, count, in) : 0;
}

Bitmap::~Bitmap() { delete storage_; }

void Bitmap::DeleteThis() {
    --theManager.live_;
    delete this;
}

// ---- BitmapManager ----------------------------------------------------------

Bitmap* BitmapManager::Create(const BitmapInfo* info) {
    const long number = creates_++;
    if (info == nullptr || failAll_ || number == failCreateNumber_) return nullptr;
    const int w = info->Width();
    const int h = info->Height();
    if (w < 0 || h < 0 || w > 65535 || h > 65535) return nullptr;
    Bitmap* bitmap = new (std::nothrow) Bitmap();
    if (bitmap == nullptr) return nullptr;
    bitmap->info_ = *info;
    bitmap->flags_ = info->Flags();
    if (w > 0 && h > 0) {
        try {
            bitmap->storage_ = new BitmapStorage(w, h);
        } catch (const std::bad_alloc&) {
            delete bitmap;
            return nullptr;
        }
    }
    ++live_;
    if (createHook_) createHook_(*bitmap);
    return bitmap;
}

Bitmap* BitmapManager::CreateWithoutStorage() {
    Bitmap* bitmap = new (std::nothrow) Bitmap();
    if (bitmap != nullptr) ++live_;
    return bitmap;
}

void BitmapManager::FailCreateNumber(long n) {
    creates_ = 0;
    failCreateNumber_ = n;
}
