#pragma once
/// The host's bitmaps: a Bitmap with optional storage of 16-bit RGBA pixels and
/// optional G-buffer channels, its BitmapInfo, and the manager that creates them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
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

/// Memory for pixels as a bitmap's storage takes it: zero when handed out, a
/// frame-sized block straight from the system in pages mapped on first touch.
/// Null when it cannot be had.
HOST_API void* AllocatePixelMemory(size_t bytes);
/// Returns a block from AllocatePixelMemory of the same `bytes`.
HOST_API void FreePixelMemory(void* block, size_t bytes);

/// Allocates as a bitmap's storage does, and leaves a new element as its memory
/// holds it (zero in a block just handed out): a program that fills a frame in
/// this memory can lend it to a bitmap and take it back, without a copy
/// (BitmapManager::CreateAround).
template <typename T>
struct PixelAllocator {
    using value_type = T;
    PixelAllocator() noexcept = default;
    template <typename U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        void* block = AllocatePixelMemory(n * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* p, size_t n) noexcept { FreePixelMemory(p, n * sizeof(T)); }
    template <typename U>
    void construct(U*) noexcept {}
    template <typename U, typename... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    template <typename U>
    bool operator==(const PixelAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const PixelAllocator<U>&) const noexcept {
        return false;
    }
};

/// A frame's pixels in row order, in memory a bitmap can hold as its own.
using PixelBlock = std::vector<BMM_Color_64, PixelAllocator<BMM_Color_64>>;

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
    /// Storage holding `pixels`, width x height of them, as its own.
    BitmapStorage(int width, int height, PixelBlock&& pixels);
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
    /// From then on this storage reads as `from` read at the call, whatever is
    /// written to either; a row is copied only when one of them first writes it.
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
    const BMM_Color_64* PixelData() const;
    /// Gives the pixels to the caller, as they stand: the storage then holds
    /// none and reads as 0 x 0 pixels. Its channels stay.
    PixelBlock ReleasePixels();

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
    /// Before row y changes: its copies-to-be get it as it stands.
    void BeforeRowChanges(int y);
    /// Copies row y from the storage this one was copied from, once.
    void HoldRow(size_t y);
    /// Holds every row of its own and lets go of the storage it was copied from.
    void Settle();
    /// Before every pixel changes: the copy made of this storage holds it all.
    void BeforeAllChange();
    /// Starts reading as `other` reads now; false when that cannot be had.
    bool StartCopyOf(BitmapStorage& other);
    /// Ends the link with the storage this one was copied from.
    void LetGo();

    int width_;
    int height_;
    /// The pixels of `block_`, read on every host call.
    BMM_Color_64* pixels_ = nullptr;
    std::vector<uint8_t> effects_;
    std::vector<uint16_t> objects_;
    uint32_t present_ = 0;
    /// Zero until written: taken from zeroed pages rather than filled.
    PixelBlock block_;
    // A copy is taken a row at a time as the rows change: a frame's filter
    // writes a few rows of it, and a whole copy would touch every page.
    /// The storage this one is a copy of, for the rows it does not hold yet.
    BitmapStorage* copyOf_ = nullptr;
    /// The copy made of this storage that still reads rows from it.
    BitmapStorage* copiedBy_ = nullptr;
    /// Per row: non-zero once this copy holds the row in its own pixels.
    std::vector<uint8_t> rowsHeld_;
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
    /// A bitmap of info's width and height (1 ... 65535 each) whose storage
    /// holds `pixels`, width x height of them, taken without a copy; its
    /// storage's ReleasePixels gives them back. The storage is the host's own,
    /// whatever factory is installed: the pixels are the program's. Null, with
    /// `pixels` as they were, when the sizes differ or memory cannot be had.
    Bitmap* CreateAround(const BitmapInfo* info, PixelBlock& pixels);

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
