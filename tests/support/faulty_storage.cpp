#include "support/faulty_storage.h"

#include <new>
#include <stdexcept>

// ---- FaultyStorage ------------------------------------------------------------

bool FaultyStorage::ReadFails(int x, int y) {
    const long number = readCalls_++;
    if (number == failReadNumber_) return true;
    return !failingReads_.empty() && failingReads_[Index(x, y)];
}

bool FaultyStorage::WriteFails(int x, int y) {
    const long number = writeCalls_++;
    if (number == failWriteNumber_) return true;
    return !failingWrites_.empty() && failingWrites_[Index(x, y)];
}

// Faults are looked at pixel by pixel, for reads the host would have served.
int FaultyStorage::Read(bool alt, int x, int y, int count, BMM_Color_64* out) {
    ++reads_;
    if (!InRange(x, y, count, out)) ++outsideReads_;
    if (readFaults_ && InRange(x, y, count, out))
        for (int k = 0; k < count; ++k)
            if (ReadFails(x + k, y)) return 0;
    return alt ? BitmapStorage::ReadPixelsAlt(x, y, count, out)
               : BitmapStorage::ReadPixels(x, y, count, out);
}

int FaultyStorage::ReadPixels(int x, int y, int count, BMM_Color_64* out) {
    return Read(false, x, y, count, out);
}

int FaultyStorage::ReadPixelsAlt(int x, int y, int count, BMM_Color_64* out) {
    return Read(true, x, y, count, out);
}

int FaultyStorage::PutPixels(int x, int y, int count, const BMM_Color_64* in) {
    ++writes_;
    if (writeFaults_ && InRange(x, y, count, in))
        for (int k = 0; k < count; ++k)
            if (WriteFails(x + k, y)) return 0;
    return BitmapStorage::PutPixels(x, y, count, in);
}

void FaultyStorage::AddChannels(uint32_t bits) { BitmapStorage::AddChannels(bits & ~refused_); }

void* FaultyStorage::ChannelData(uint32_t channelBit, uint32_t* channelType) {
    if (channelBit & refused_) return nullptr;
    return BitmapStorage::ChannelData(channelBit, channelType);
}

void FaultyStorage::FailReadsAt(int x, int y) {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
    if (failingReads_.empty()) failingReads_.assign(size_t(Width()) * size_t(Height()), false);
    failingReads_[Index(x, y)] = true;
    readFaults_ = true;
}

void FaultyStorage::FailWritesAt(int x, int y) {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
    if (failingWrites_.empty()) failingWrites_.assign(size_t(Width()) * size_t(Height()), false);
    failingWrites_[Index(x, y)] = true;
    writeFaults_ = true;
}

void FaultyStorage::FailReadNumber(long n) {
    readCalls_ = 0;
    failReadNumber_ = n;
    readFaults_ = n >= 0 || !failingReads_.empty();
}

void FaultyStorage::FailWriteNumber(long n) {
    writeCalls_ = 0;
    failWriteNumber_ = n;
    writeFaults_ = n >= 0 || !failingWrites_.empty();
}

void FaultyStorage::ClearFaults() {
    failingReads_.clear();
    failingWrites_.clear();
    readCalls_ = writeCalls_ = 0;
    failReadNumber_ = failWriteNumber_ = -1;
    readFaults_ = writeFaults_ = false;
    refused_ = 0;
    reads_ = writes_ = outsideReads_ = 0;
}

// ---- FaultyBitmaps ------------------------------------------------------------

FaultyBitmaps::~FaultyBitmaps() { TheManager->SetStorageFactory(nullptr); }

BitmapStorage* FaultyBitmaps::NewStorage(const BitmapInfo& info) {
    const long number = creates_++;
    if (failAll_ || number == failCreateNumber_) return nullptr;
    FaultyStorage* storage = nullptr;
    try {
        storage = new FaultyStorage(info.Width(), info.Height());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (hook_) hook_(info, *storage);
    return storage;
}

void FaultyBitmaps::FailCreateNumber(long n) {
    creates_ = 0;
    failCreateNumber_ = n;
}

FaultyBitmaps& TestBitmaps() {
    static FaultyBitmaps factory;
    TheManager->SetStorageFactory(&factory);
    return factory;
}

FaultyStorage& Faults(Bitmap& bitmap) {
    auto* storage = dynamic_cast<FaultyStorage*>(bitmap.Storage());
    if (storage == nullptr)
        throw std::logic_error(
            "the bitmap was not made with the tests' storage (call TestBitmaps() first)");
    return *storage;
}
