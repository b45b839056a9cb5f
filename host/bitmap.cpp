#include "host/bitmap.h"

#include <algorithm>
#include <new>

#include "host/zeroed_memory.h"

namespace {
BitmapManager theManager;
StorageFactory plainStorage;
}  // namespace
BitmapManager* TheManager = &theManager;

// ---- BitmapStorage ----------------------------------------------------------

void* AllocatePixelMemory(size_t bytes) {
    return zeroed_memory::Allocate(std::max<size_t>(bytes, 1));
}

void FreePixelMemory(void* block, size_t bytes) {
    zeroed_memory::Free(block, std::max<size_t>(bytes, 1));
}

BitmapStorage::BitmapStorage(int width, int height) : width_(width), height_(height) {
    const size_t pixels = size_t(std::max(width_, 0)) * size_t(std::max(height_, 0));
    block_.resize(std::max<size_t>(pixels, 1));  // throws bad_alloc
    pixels_ = block_.data();
}

BitmapStorage::BitmapStorage(int width, int height, PixelBlock&& pixels)
    : width_(width), height_(height), block_(std::move(pixels)) {
    pixels_ = block_.data();
}

BitmapStorage::~BitmapStorage() {
    BeforeAllChange();
    LetGo();
}

// ---- Copies taken a row at a time --------------------------------------------
// No storage is ever both a copy still reading from another and the source of
// one: CopyImageFrom links only two storages that are neither.

void BitmapStorage::HoldRow(size_t y) {
    if (rowsHeld_[y]) return;
    const size_t begin = y * size_t(width_);
    std::copy_n(copyOf_->pixels_ + begin, size_t(width_), pixels_ + begin);
    rowsHeld_[y] = 1;
}

void BitmapStorage::BeforeRowChanges(int y) {
    if (copiedBy_ != nullptr) copiedBy_->HoldRow(size_t(y));
    if (copyOf_ != nullptr) HoldRow(size_t(y));  // a write into the copy itself
}

void BitmapStorage::Settle() {
    if (copyOf_ == nullptr) return;
    for (size_t y = 0; y < size_t(height_); ++y) HoldRow(y);
    LetGo();
}

void BitmapStorage::BeforeAllChange() {
    if (copiedBy_ != nullptr) copiedBy_->Settle();
}

bool BitmapStorage::StartCopyOf(BitmapStorage& other) {
    if (height_ < 1) return false;
    try {
        rowsHeld_.assign(size_t(height_), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Only the rows written will be touched: a large page would clear and map
    // a hundred rows for each.
    zeroed_memory::PreferSmallPages(block_.data(), block_.capacity() * sizeof(BMM_Color_64));
    copyOf_ = &other;
    other.copiedBy_ = this;
    return true;
}

void BitmapStorage::LetGo() {
    if (copyOf_ == nullptr) return;
    copyOf_->copiedBy_ = nullptr;
    copyOf_ = nullptr;
    std::vector<uint8_t>().swap(rowsHeld_);
}

const BMM_Color_64* BitmapStorage::PixelData() const {
    // Holding the rows changes no pixel the storage reads as; only where they lie.
    const_cast<BitmapStorage*>(this)->Settle();
    return pixels_;
}

PixelBlock BitmapStorage::ReleasePixels() {
    Settle();
    BeforeAllChange();  // the caller may change them as it likes
    PixelBlock pixels = std::move(block_);
    block_ = PixelBlock();
    pixels_ = nullptr;
    width_ = height_ = 0;
    return pixels;
}

// The hot path of every rule: a bounds check and a copy.
int BitmapStorage::Read(int x, int y, int count, BMM_Color_64* out) {
    if (!InRange(x, y, count, out)) return 0;
    const BMM_Color_64* pixels = pixels_;
    if (copyOf_ != nullptr && !rowsHeld_[size_t(y)]) pixels = copyOf_->pixels_;
    const BMM_Color_64* from = &pixels[Index(x, y)];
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
    if (!InRange(x, y, count, in)) return 0;
    if (copiedBy_ != nullptr || copyOf_ != nullptr) BeforeRowChanges(y);
    BMM_Color_64* to = &pixels_[Index(x, y)];
    if (count == 1)
        *to = *in;
    else
        std::copy_n(in, size_t(count), to);
    return 1;
}

int BitmapStorage::CopyImageFrom(Bitmap* from, int, int) {
    if (from == nullptr || from->Storage() == nullptr) return 0;
    BitmapStorage& other = *from->Storage();
    if (other.width_ != width_ || other.height_ != height_) return 0;
    if (&other == this) return 1;
    BeforeAllChange();
    LetGo();  // every pixel is replaced: no row held so far is wanted
    if (other.copyOf_ == nullptr && other.copiedBy_ == nullptr && StartCopyOf(other)) return 1;
    other.Settle();
    std::copy_n(other.pixels_, size_t(width_) * size_t(height_), pixels_);
    return 1;
}

uint32_t BitmapStorage::PresentChannels() { return present_; }

void BitmapStorage::AddChannels(uint32_t bits) {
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

// ---- StorageFactory ---------------------------------------------------------

StorageFactory::~StorageFactory() = default;

BitmapStorage* StorageFactory::NewStorage(const BitmapInfo& info) {
    try {
        return new BitmapStorage(info.Width(), info.Height());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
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
    if (info == nullptr) return nullptr;
    const int w = info->Width();
    const int h = info->Height();
    if (w < 0 || h < 0 || w > 65535 || h > 65535) return nullptr;
    Bitmap* bitmap = new (std::nothrow) Bitmap();
    if (bitmap == nullptr) return nullptr;
    bitmap->info_ = *info;
    bitmap->flags_ = info->Flags();
    if (w > 0 && h > 0) {
        StorageFactory* factory = factory_.load();
        bitmap->storage_ = (factory ? factory : &plainStorage)->NewStorage(*info);
        if (bitmap->storage_ == nullptr) {
            delete bitmap;
            return nullptr;
        }
    }
    ++live_;
    return bitmap;
}

Bitmap* BitmapManager::CreateAround(const BitmapInfo* info, PixelBlock& pixels) {
    if (info == nullptr) return nullptr;
    const int w = info->Width();
    const int h = info->Height();
    if (w < 1 || h < 1 || w > 65535 || h > 65535 || pixels.size() != size_t(w) * size_t(h))
        return nullptr;
    Bitmap* bitmap = new (std::nothrow) Bitmap();
    if (bitmap == nullptr) return nullptr;
    bitmap->info_ = *info;
    bitmap->flags_ = info->Flags();
    // The pixels move only once the storage's own memory is had.
    bitmap->storage_ = new (std::nothrow) BitmapStorage(w, h, std::move(pixels));
    if (bitmap->storage_ == nullptr) {
        delete bitmap;
        return nullptr;
    }
    ++live_;
    return bitmap;
}

Bitmap* BitmapManager::CreateWithoutStorage() {
    Bitmap* bitmap = new (std::nothrow) Bitmap();
    if (bitmap != nullptr) ++live_;
    return bitmap;
}
