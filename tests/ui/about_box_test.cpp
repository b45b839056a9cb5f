// The About box of SLV.flt: every way of closing it ends it with 1, and it
// leaves the filter's settings as they were.

#include <gtest/gtest.h>

#include <functional>

#include "ui/modal_driver.h"
#include "ui/plugin_fixture.h"

namespace {

using AboutBox = PluginFixture;

TEST_F(AboutBox, EveryWayOfClosingReturnsOneAndChangesNothing) {
    struct Way {
        const char* name;
        std::function<void(HWND)> close;
    };
    const Way ways[] = {
        {"OK", [](HWND b) { PostClick(b, IDOK); }},
        {"Enter", [](HWND b) { PostKey(GetDlgItem(b, IDOK), VK_RETURN); }},
        {"Escape", [](HWND b) { PostKey(GetDlgItem(b, IDOK), VK_ESCAPE); }},
        {"close box", [](HWND b) { PostMessageA(b, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"control 2", [](HWND b) { PostMessageA(b, WM_COMMAND, IDCANCEL, 0); }},
    };
    FilterSettings loaded = DefaultSettings();
    loaded.version = 100;
    loaded.sourceMode = 1003;
    loaded.alphaMin = 90.0f;
    loaded.alphaMax = 10.0f;
    Load(loaded);
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ModalScript script;
        HWND box = nullptr;
        script.OnWindow("About Selvane", &box).Then([&] {
            // Other commands leave it open.
            SendMessageA(box, WM_COMMAND, 1005, 0);
            EXPECT_TRUE(IsWindowVisible(box));
            way.close(box);
            return true;
        });
        EXPECT_EQ(script.Run([&] { return filter->OpenAboutBox(host); }), 1);
        EXPECT_TRUE(script.Finished()) << script.Failure();
        ExpectSameSettings(Saved(), loaded);
    }
}

TEST_F(AboutBox, ShowsItsPictureAtItsOwnSizeCentredOverTheHost) {
    ModalScript script;
    HWND box = nullptr;
    script.OnWindow("About Selvane", &box).Then([&] {
        HWND picture = nullptr;
        for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if ((GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP) picture = c;
        EXPECT_NE(picture, nullptr);
        if (picture != nullptr) {
            auto bitmap =
                reinterpret_cast<HBITMAP>(SendMessageA(picture, STM_GETIMAGE, IMAGE_BITMAP, 0));
            BITMAP info = {};
            EXPECT_NE(GetObjectA(bitmap, sizeof info, &info), 0);
            EXPECT_EQ(info.bmWidth, 64);
            EXPECT_EQ(info.bmHeight, 72);
            // The control takes the picture's size; the dialog manager may draw
            // the template's thin border as a client edge.
            RECT r;
            GetWindowRect(picture, &r);
            EXPECT_EQ(r.right - r.left, 64);
            EXPECT_EQ(r.bottom - r.top, 72);
            EXPECT_TRUE((GetWindowLongA(picture, GWL_STYLE) & WS_BORDER) ||
                        (GetWindowLongA(picture, GWL_EXSTYLE) & WS_EX_CLIENTEDGE));
        }
        RECT br, hr;
        GetWindowRect(box, &br);
        GetWindowRect(host, &hr);
        EXPECT_NEAR((br.left + br.right) / 2, (hr.left + hr.right) / 2, 1);
        EXPECT_NEAR((br.top + br.bottom) / 2, (hr.top + hr.bottom) / 2, 1);
        PostClick(box, IDOK);
        return true;
    });
    EXPECT_EQ(script.Run([&] { return filter->OpenAboutBox(host); }), 1);
    EXPECT_TRUE(script.Finished()) << script.Failure();
}

}  // namespace
