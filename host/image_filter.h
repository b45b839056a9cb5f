#pragma once
/// The host's image-filter interface. The host calls a filter's virtual
/// operations by their place in this table, so their order is fixed.

#include <cstdint>

#include "host/bitmap.h"
#include "host/host_api.h"
#include "host/window.h"

class Interface;
class ITrackViewNode;
class ImageFilterInfo;

class HOST_API ImageFilter {
public:
    ImageFilter();
    virtual ~ImageFilter();

    virtual const char* FilterTitle() = 0;
    virtual const char* AuthorText() = 0;
    virtual const char* CopyrightText() = 0;
    virtual unsigned int FilterVersion() = 0;
    virtual uint32_t FeatureFlags() = 0;
    virtual int OpenAboutBox(HWND parent) = 0;
    virtual int OpenSetupDialog(HWND parent) = 0;
    virtual void SetSource(Bitmap* bitmap);
    virtual void SetForeground(Bitmap* bitmap);
    virtual void SetMask(Bitmap* bitmap);
    virtual void SetFilterInfo(ImageFilterInfo* info);
    virtual int ApplyFilter(HWND progressWindow) = 0;
    virtual Interface* Max();
    virtual int Lerp(int a, int b, float t);
    virtual int Lerp(int a, int b, int l);
    virtual uint32_t SettingsSize() = 0;
    virtual int LoadSettings(void* block) = 0;
    virtual int SaveSettings(void* block) = 0;
    virtual int CreatePreview(HWND window, Bitmap** preview, int width, int height, int type,
                              float aspect, Bitmap** foreground, uint32_t flags);
    virtual uint32_t RequiredChannels() = 0;
    virtual HWND DlgHandle();
    virtual void MakeDlgInteractive(HWND dialog);
    virtual int IsInteractive();
    virtual ITrackViewNode* CreateNode();
    virtual ITrackViewNode* Node();
    virtual void FilterUpdate();

protected:
    Bitmap* sourceBitmap = nullptr;
    Bitmap* foregroundBitmap = nullptr;
    Bitmap* maskBitmap = nullptr;
    ImageFilterInfo* filterInfo = nullptr;
    HWND dialogWindow = nullptr;
    int interactive = 0;
};
