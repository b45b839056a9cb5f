#pragma once
/// The host's bitmaps: a Bitmap with optional storage of 16-bit RGBA pixels and
/// optional G-buffer channels, its BitmapInfo, and the manager that creates them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/bmm_color.h"
#include "host/host_api.h"

class Bitmap;

/// G-buffer channel bits.
enum : uint32_t {
    EffectsChannel = 2,  ///< one unsigned byte per pixel
    ObjectChannel = 4,   ///< one unsigned 16-bit value per pixel
};

/// Channel-type codes that ChannelData reports.
enum : uint32_t {
    ChannelTypeUint8 = 1,
    ChannelTypeUint16 = 2,
};

/// Bitmap type code for 64-bit colour (four 16-bit channels).
constexpr int BitmapType64BitColor = 7;

/// What a bitmap is made from: size, two real-valued fields, type and flags.
class HOST_API BitmapInfo {
public:
    /// Flags a new record starts with.
    static constexpr uint32_t InitialFlags = 0x100;

    int Width() const { return width_; }
    int Height() const { return height_; }
    float Aspect() const { return aspect_; }
    float Gamma() const { return gamma_; }
    int Type() const { return type_; }
    uint32_t Flags() const { return flags_; }

    void SetWidth(int w) { width_ = w; }
    void SetHeight(int h) { height_ = h; }
    void SetAspect(float a) { aspect_ = a; }
    void SetGamma(float g) { gamma_ = g; }
    void SetType(int t) { type_ = t; }
    void SetFlags(uint32_t f) { flags_ = f; }

private:
    int width_ = 0;
    int height_ = 0;
    float aspect_ = 1.0f;
    float gamma_ = 1.0f;
    int type_ = 0;
    uint32_t flags_ = InitialFlags;
};

/// Pixels and G-buffer channels of one bitmap, held in memory.
class HOST_API BitmapStorage {
public:
    BitmapStorage(int width, int height);
    virtual ~BitmapStorage();
    BitmapStorage(const BitmapStorage&) = delete;
    BitmapStorage& operator=(const BitmapStorage&) = delete;

    // The storage's operation table; ReadPixels comes first.
    /// Reads `count` pixels along row y from x. Non-zero on success.
    virtual int ReadPixels(int x, int y, int count, BMM_Color_64* out);
    /// The same read, offered under a second name as the host's storage does.
    virtual int ReadPixelsAlt(int x, int y, int count, BMM_Color_64* out);
    /// Writes `count` pixels along row y from x. Non-zero on success.
    virtual int PutPixels(int x, int y, int count, const BMM_Color_64* in);
    /// Copies the pixels of `from` (same size) into this storage. Non-zero on success.
    virtual int CopyImageFrom(Bitmap* from, int reserved1, int reserved2);
    /// Bits of the channels present.
    virtual uint32_t PresentChannels();
    /// Adds the channels named by `bits`; new channels start at 0.
    virtual void AddChannels(uint32_t bits);
    /// The per-pixel array of one channel in row order, or null.
    virtual void* ChannelData(uint32_t channelBit, uint32_t* channelType);

    int Width() const { return width_; }
    int Height() const { return height_; }
    /// The pixels in row order, without going through the operation table.
    const BMM_Color_64* PixelData() const { return pixels_; }

protected:
    /// Whether a read or write of `count` pixels along row y from x lies inside
    /// the image (and has somewhere to go).
    bool InRange(int x, int y, int count, const void* buffer) const {
        return buffer != nullptr && count >= 1 && x >= 0 && y >= 0 && y < height_ && x < width_ &&
               count <= width_ - x;
    }

private:
    int Read(int x, int y, int count, BMM_Color_64* out);
    size_t Index(int x, int y) const { return size_t(x) + size_t(y) * size_t(width_); }
    size_t PixelBytes() const;

    int width_;
    int height_;
    /// Zero until written: taken from zeroed pages rather than filled.
    BMM_Color_64* pixels_;
    std::vector<uint8_t> effects_;
    std::vector<uint16_t> objects_;
    uint32_t present_ = 0;
};

/// Makes the storage of the bitmaps the manager creates. This one makes plain
/// BitmapStorage; a program may install its own (BitmapManager::SetStorageFactory)
/// to give bitmaps storage of another kind, e.g. one standing in for a host
/// whose storage misbehaves.
class HOST_API StorageFactory {
public:
    virtual ~StorageFactory();
    /// Storage for a bitmap made from `info`, whose width and height are 1 ...
    /// 65535; null when it cannot be had, and the Create call then fails.
    virtual BitmapStorage* NewStorage(const BitmapInfo& info);
};

/// A host bitmap. It may exist without storage: then its width and height are
/// 0, reads and channel queries yield 0 or null, and writes do nothing.
class HOST_API Bitmap {
public:
    BitmapStorage* Storage() const { return storage_; }
    uint16_t Width() const { return storage_ ? uint16_t(storage_->Width()) : 0; }
    uint16_t Height() const { return storage_ ? uint16_t(storage_->Height()) : 0; }
    uint32_t Flags() const { return flags_; }
    void SetFlags(uint32_t flags) { flags_ = flags; }
    /// The information the bitmap was made from.
    const BitmapInfo& Info() const { return info_; }

    /// Writes `count` pixels along row y from x. Non-zero on success.
    int PutPixels(int x, int y, int count, const BMM_Color_64* in);

    /// Releases the bitmap and its storage.
    void DeleteThis();

private:
    friend class BitmapManager;
    Bitmap() = default;
    ~Bitmap();

    BitmapInfo info_;
    BitmapStorage* storage_ = nullptr;
    uint32_t flags_ = 0;
};

/// Creates bitmaps.
class HOST_API BitmapManager {
public:
    /// A bitmap of info's width and height, with storage for 64-bit colour; a
    /// width or height of 0 gives a bitmap without storage. Null when the size is
    /// beyond 65535 or memory cannot be had.
    Bitmap* Create(const BitmapInfo* info);
    /// A bitmap that has no storage.
    Bitmap* CreateWithoutStorage();

    /// Where Create gets storage from now on; null for the host's own. The
    /// factory must outlive every Create call that uses it.
    void SetStorageFactory(StorageFactory* factory) { factory_ = factory; }
    /// Bitmaps created and not yet released.
    long LiveBitmaps() const { return live_; }

private:
    friend class Bitmap;
    // Hosts may create bitmaps from several threads (one filter per worker).
    std::atomic<long> live_{0};
    std::atomic<StorageFactory*> factory_{nullptr};
};

/// The host's one bitmap manager.
extern HOST_API BitmapManager* TheManager;
