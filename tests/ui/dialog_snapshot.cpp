// Opens the Setup dialog or the About box of SLV.flt, as a host would, and keeps
// it on screen until told to close, so that a screenshot can be taken of it.
//
//   dialog_snapshot.exe setup|about READY_FILE DONE_FILE
//
// Once the dialog is drawn, READY_FILE receives its screen rectangle as
// "x y width height"; the dialog closes when DONE_FILE appears (or after a minute).

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/filter_settings.h"
#include "host/class_desc.h"
#include "host/image_filter.h"
#include "host/plugin_loader.h"
#include "ui/modal_driver.h"

namespace {

std::string readyFile;
std::string doneFile;
std::string caption;
int ticks = 0;
bool reported = false;

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    ++ticks;
    HWND dialog = FindThreadDialog(caption);
    if (dialog == nullptr) return;
    if (!reported && ticks > 20) {
        RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        RECT r;
        GetWindowRect(dialog, &r);
        std::FILE* f = std::fopen(readyFile.c_str(), "w");
        if (f != nullptr) {
            std::fprintf(f, "%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
            std::fclose(f);
        }
        reported = true;
    }
    if (reported && (FileExists(doneFile) || ticks > 3000)) EndDialog(dialog, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "setup") != 0 && std::strcmp(argv[1], "about") != 0)) {
        std::fprintf(stderr, "usage: dialog_snapshot setup|about READY_FILE DONE_FILE\n");
        return 2;
    }
    bool setup = std::strcmp(argv[1], "setup") == 0;
    readyFile = argv[2];
    doneFile = argv[3];
    caption = setup ? "Selvane" : "About Selvane";

    PluginLibrary library;
    if (!library.Open(BesideExecutable("SLV.flt"))) {
        std::fprintf(stderr, "%s\n", library.Error().c_str());
        return 1;
    }
    ImageFilter* filter = PluginLibrary::CreateFilter(*library.ClassDescriptor(0));
    if (filter == nullptr) return 1;
    // A setting worth showing: a colour taken from the frame and recoloured.
    FilterSettings shown = DefaultSettings();
    shown.inputColor = {0xE6FF, 0x78FF, 0x28FF, 0xFFFF};
    shown.userColor = {0x28FF, 0x5AFF, 0xC8FF, 0xFFFF};
    shown.writeColor = 1;
    shown.colorTolerance = 12.5f;
    filter->LoadSettings(&shown);
    UINT_PTR timer = SetTimer(nullptr, 0, 20, Tick);
    int result = setup ? filter->OpenSetupDialog(nullptr) : filter->OpenAboutBox(nullptr);
    KillTimer(nullptr, timer);
    delete filter;
    if (result == -1) {
        std::fprintf(stderr, "the dialog did not open\n");
        return 1;
    }
    return 0;
}
