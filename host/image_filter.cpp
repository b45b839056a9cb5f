#include "host/image_filter.h"

// The base's own operations: harmless answers for everything a filter does not
// override.

ImageFilter::ImageFilter() = default;
ImageFilter::~ImageFilter() = default;

void ImageFilter::SetSource(Bitmap* bitmap) { sourceBitmap = bitmap; }
void ImageFilter::SetForeground(Bitmap* bitmap) { foregroundBitmap = bitmap; }
void ImageFilter::SetMask(Bitmap* bitmap) { maskBitmap = bitmap; }
void ImageFilter::SetFilterInfo(ImageFilterInfo* info) { filterInfo = info; }
Interface* ImageFilter::Max() { return nullptr; }

int ImageFilter::Lerp(int a, int b, float t) {
    const double v = double(a) + (double(b) - double(a)) * double(t);
    if (!(v > -2147483648.0)) return v != v ? a : -2147483647 - 1;
    if (!(v < 2147483647.0)) return 2147483647;
    return int(v);
}

int ImageFilter::Lerp(int a, int b, int l) {
    return Lerp(a, b, float(l) / 255.0f);
}

int ImageFilter::CreatePreview(HWND, Bitmap**, int, int, int, float, Bitmap**, uint32_t) {
    return 0;
}

HWND ImageFilter::DlgHandle() { return dialogWindow; }
void ImageFilter::MakeDlgInteractive(HWND dialog) {
    dialogWindow = dialog;
    interactive = 1;
}
int ImageFilter::IsInteractive() { return interactive; }
ITrackViewNode* ImageFilter::CreateNode() { return nullptr; }
ITrackViewNode* ImageFilter::Node() { return nullptr; }
void ImageFilter::FilterUpdate() {}
