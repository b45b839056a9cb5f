#pragma once
// A host that misbehaves on request: bitmap storage whose reads or writes fail at
// chosen pixels or at the n-th call, channels that cannot be had, and bitmap
// creation that fails; each call counted. Test programs give every bitmap the
// manager makes this storage by calling TestBitmaps() (MakeFrame does).

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/bitmap.h"

class FaultyStorage : public BitmapStorage {
  public:
    using BitmapStorage::BitmapStorage;

    int ReadPixels(int x, int y, int count, BMM_Color_64* out) override;
    int ReadPixelsAlt(int x, int y, int count, BMM_Color_64* out) override;
    int PutPixels(int x, int y, int count, const BMM_Color_64* in) override;
    void AddChannels(uint32_t bits) override;
    void* ChannelData(uint32_t channelBit, uint32_t* channelType) override;

    /// Reads of pixel (x, y), by either read operation, fail.
    void FailReadsAt(int x, int y);
    /// Writes of pixel (x, y) fail.
    void FailWritesAt(int x, int y);
    /// The read of a pixel numbered n (0-based, counted from now, over reads
    /// inside the image) fails; -1 for none.
    void FailReadNumber(long n);
    /// The same for writes.
    void FailWriteNumber(long n);
    /// Channels in `bits` cannot be had: ChannelData gives null, AddChannels skips them.
    void RefuseChannels(uint32_t bits) { refused_ = bits; }
    /// Clears every fault and counter.
    void ClearFaults();

    /// Read and write calls since the last ClearFaults, failed ones included.
    long ReadCount() const { return reads_; }
    long WriteCount() const { return writes_; }
    /// Read calls, since the last ClearFaults, for pixels outside the image:
    /// no rule makes one.
    long OutsideReads() const { return outsideReads_; }

  private:
    int Read(bool alt, int x, int y, int count, BMM_Color_64* out);
    bool ReadFails(int x, int y);
    bool WriteFails(int x, int y);
    size_t Index(int x, int y) const { return size_t(x) + size_t(y) * size_t(Width()); }

    std::vector<bool> failingReads_;
    std::vector<bool> failingWrites_;
    bool readFaults_ = false;
    bool writeFaults_ = false;
    long readCalls_ = 0;
    long writeCalls_ = 0;
    long failReadNumber_ = -1;
    long failWriteNumber_ = -1;
    uint32_t refused_ = 0;
    long reads_ = 0;
    long writes_ = 0;
    long outsideReads_ = 0;
};

/// Gives new bitmaps FaultyStorage, and fails their creation on request.
class FaultyBitmaps : public StorageFactory {
  public:
    using CreateHook = std::function<void(const BitmapInfo&, FaultyStorage&)>;

    ~FaultyBitmaps() override;
    BitmapStorage* NewStorage(const BitmapInfo& info) override;

    /// The creation numbered n (0-based, counted from now) fails; -1 for none.
    void FailCreateNumber(long n);
    /// Every creation fails while set.
    void FailAllCreates(bool fail) { failAll_ = fail; }
    /// Called with every storage just made, e.g. to arm its faults or look at
    /// what its bitmap was made from; empty for none.
    void SetCreateHook(CreateHook hook) { hook_ = std::move(hook); }
    /// Creations of bitmaps with storage since the last FailCreateNumber call.
    long CreateCount() const { return creates_; }

  private:
    // Filters on several threads may create bitmaps at once.
    std::atomic<long> creates_{0};
    std::atomic<long> failCreateNumber_{-1};
    std::atomic<bool> failAll_{false};
    CreateHook hook_;
};

/// This program's factory, installed in the host's manager by the call.
FaultyBitmaps& TestBitmaps();

/// The storage of a bitmap made while TestBitmaps() was installed; a test
/// failure (by exception) for any other.
FaultyStorage& Faults(Bitmap& bitmap);
