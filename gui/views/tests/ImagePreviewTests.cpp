// The preview window: zoom, fit and caption arithmetic, and the window driven headless
// over a recording texture (uploads, wheel, middle-button pan, F, clear).

#include "gui/views/ImagePreview.h"
#include "gui/views/tests/ViewsTestSupport.h"

#include "gui/platform/ImGuiCompat.h"
#include "gui/testing/ImGuiFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using GUI::PreviewView;

TEST(PreviewView, WheelZoomStepsAndFloor)
{
    struct Case
    {
        float zoom;
        float wheel;
        float expected;
    };
    // The cases expect the zoom to be scaled by 1 + 0.07 × wheel and never to drop below 0.026.
    // For example, 2 at half a notch gives 2 × 1.035 = 2.07, and 0.1 at −20 would turn negative,
    // so it stops at 0.026.
    const Case cases[] = {
        {1.0f, 1.0f, 1.07f}, {1.0f, -1.0f, 0.93f},   {2.0f, 0.5f, 2.07f},
        {1.0f, 3.0f, 1.21f}, {0.027f, -1.0f, 0.026f}, {0.1f, -20.0f, 0.026f}, {500.0f, 1.0f, 535.0f},
    };
    for (const Case& c : cases)
    {
        // The fields are zoom, offsetX and offsetY, in that order, as the uses below show.
        PreviewView view{c.zoom, 0.0f, 0.0f};
        view.ZoomAbout(ImVec2(0.0f, 0.0f), c.wheel);
        EXPECT_NEAR(view.zoom, c.expected, 1e-5f * c.expected) << c.zoom << " " << c.wheel;
    }
}

TEST(PreviewView, ZoomKeepsThePointUnderTheCursor)
{
    PreviewView view{0.5f, 120.0f, -40.0f};
    const ImVec2 cursor(700.0f, 310.0f);
    // `ax` and `ay` are the document point under the cursor before any zoom. After every step,
    // that point must map back to the cursor to within 1e-3.
    const float ax = (cursor.x - view.offsetX) / view.zoom;
    const float ay = (cursor.y - view.offsetY) / view.zoom;
    for (float wheel : {1.0f, 1.0f, -2.5f, 0.25f})
    {
        view.ZoomAbout(cursor, wheel);
        EXPECT_NEAR(view.offsetX + ax * view.zoom, cursor.x, 1e-3f);
        EXPECT_NEAR(view.offsetY + ay * view.zoom, cursor.y, 1e-3f);
    }
}

TEST(PreviewView, FitCentresAt85PercentOfTheArea)
{
    using GUI::PreviewArea;
    struct Case
    {
        ImVec2 texture;
        PreviewArea area;
        float zoom;
        ImVec2 display, offset;
    };
    // The fit is 0.85 × min(area width / texture width, area height / texture height), centred in
    // the area. In the third case the area is 1120 x 807, so the zoom is 0.85 × 1120/1920 =
    // 0.49583, the display is 952 x 535.5, and the offset is 420 + (1120 − 952)/2 by 19 + (807 −
    // 535.5)/2.
    const Case cases[] = {
        // 0.85 x 1280 / 1920 is tighter.
        {{1920, 1080}, {{0, 0}, {1280, 720}}, 0.5666667f, {1088, 612}, {96, 54}},
        // Portrait: the height is tighter.
        {{500, 1000}, {{0, 0}, {1000, 2000}}, 1.7f, {850, 1700}, {75, 150}},
        // The part right of a window at the left, below a menu bar of 19: centred in it, not in the window.
        {{1920, 1080}, {{420, 19}, {1540, 826}}, 0.4958333f, {952, 535.5f}, {420 + 84, 19 + 135.75f}},
        {{100, 100}, {{420, 19}, {1540, 826}}, 6.8595f, {685.9575f, 685.9575f}, {420 + 217.02f, 19 + 60.52f}},
    };
    for (const Case& c : cases)
    {
        PreviewView view;
        const ImVec2 display = view.Fit(c.texture, c.area);
        EXPECT_NEAR(view.zoom, c.zoom, 1e-4f);
        EXPECT_NEAR(display.x, c.display.x, 0.01f);
        EXPECT_NEAR(display.y, c.display.y, 0.01f);
        EXPECT_NEAR(view.offsetX, c.offset.x, 0.01f);
        EXPECT_NEAR(view.offsetY, c.offset.y, 0.01f);
    }
}

TEST(PreviewView, FreeAreaIsTheLargestStripBesideTheCoveringWindow)
{
    using GUI::PreviewArea;
    const PreviewArea work{{0, 19}, {1540, 826}};
    struct Case
    {
        const char* what;
        PreviewArea covered;
        PreviewArea expected;
    };
    // Each case compares the four strips beside the covered window. For the window in the middle,
    // the strips are: left 600 x 807, right 740 x 807, top 1540 x 281 and bottom 1540 x 326. The
    // right strip has the largest area, 597180, so it wins. Without a real overlap, or with
    // nothing left uncovered, the whole work area is the result.
    const Case cases[] = {
        {"first-start place, down the left", {{10, 29}, {410, 816}}, {{410, 19}, {1540, 826}}},
        {"moved to the right", {{1100, 29}, {1530, 816}}, {{0, 19}, {1100, 826}}},
        {"a wide strip along the top", {{0, 0}, {1540, 300}}, {{0, 300}, {1540, 826}}},
        {"along the bottom, out past the status bar", {{200, 600}, {1400, 900}}, {{0, 19}, {1540, 600}}},
        {"a small window in the middle: the largest side wins", {{600, 300}, {800, 500}}, {{800, 19}, {1540, 826}}},
        {"outside the work area", {{1600, 0}, {2000, 400}}, work},
        {"touching its edge only", {{1540, 100}, {1700, 400}}, work},
        {"covering all of it", {{-10, 0}, {1600, 900}}, work},
    };
    for (const Case& c : cases)
    {
        const PreviewArea free = GUI::FreePreviewArea(work, c.covered);
        EXPECT_EQ(free.min.x, c.expected.min.x) << c.what;
        EXPECT_EQ(free.min.y, c.expected.min.y) << c.what;
        EXPECT_EQ(free.max.x, c.expected.max.x) << c.what;
        EXPECT_EQ(free.max.y, c.expected.max.y) << c.what;
    }
}

TEST(PreviewView, PlacementOfALayerInTheCanvas)
{
    using GUI::PreviewPlacement;
    const PixelWindow canvas{0, 0, 280, 140};
    struct Case
    {
        const char* what;
        PixelWindow layer;
        PixelWindow shown;
        bool uncovered, beyond;
        const char* caption;
    };
    // `Shown` is the union of the layer and the canvas. The caption gives only size and zoom when
    // the layer is the canvas. Otherwise it adds the layer's position and the frame's size. For
    // "reaching out on the right only", {200, 0, 100, 140} joined with the 280 x 140 canvas gives
    // {0, 0, 300, 140}.
    const Case cases[] = {
        {"the whole canvas", canvas, canvas, false, false, "280x140 pixels (85%)"},
        {"cropped to the bottom right", {120, 50, 160, 90}, canvas, true, false,
         "160x90 pixels at (120, 50) (85%) - Frame 280x140 pixels"},
        {"overscan", {-8, -6, 296, 152}, {-8, -6, 296, 152}, false, true,
         "296x152 pixels at (-8, -6) (85%) - Frame 280x140 pixels"},
        {"reaching out on the right only", {200, 0, 100, 140}, {0, 0, 300, 140}, true, true,
         "100x140 pixels at (200, 0) (85%) - Frame 280x140 pixels"},
        {"wholly outside", {300, 150, 10, 10}, {0, 0, 310, 160}, true, true,
         "10x10 pixels at (300, 150) (85%) - Frame 280x140 pixels"},
    };
    for (const Case& c : cases)
    {
        const PreviewPlacement placement{c.layer, canvas};
        EXPECT_EQ(placement.Shown(), c.shown) << c.what;
        EXPECT_EQ(placement.LeavesCanvasUncovered(), c.uncovered) << c.what;
        EXPECT_EQ(placement.ReachesBeyondCanvas(), c.beyond) << c.what;
        EXPECT_EQ(GUI::PreviewCaption(placement, 0.85f), c.caption) << c.what;
    }

    // On screen: the shown rectangle's corner at the view's offset, document pixels scaled by the zoom.
    const PreviewPlacement overscan{{-8, -6, 296, 152}, canvas};
    const GUI::PreviewView view{2.0f, 100.0f, 50.0f};
    // The shown corner (−8, −6) lands on the offset (100, 50). The canvas corner is 8 × 2 and 6 ×
    // 2 further in, giving (116, 62), and its 280 x 140 pixels become 560 x 280.
    const GUI::PreviewArea layer = overscan.OnScreen(view, overscan.layer);
    const GUI::PreviewArea frame = overscan.OnScreen(view, overscan.canvas);
    EXPECT_EQ(layer.min.x, 100.0f);
    EXPECT_EQ(layer.min.y, 50.0f);
    EXPECT_EQ(layer.Width(), 592.0f);
    EXPECT_EQ(frame.min.x, 116.0f);
    EXPECT_EQ(frame.min.y, 62.0f);
    EXPECT_EQ(frame.max.x, 116.0f + 560.0f);
    EXPECT_EQ(frame.max.y, 62.0f + 280.0f);
}

TEST(PreviewView, CaptionPlace)
{

    const float textHeight = 13.0f, spacing = 4.0f, top = 19.0f;
    struct Case
    {
        PreviewView view;
        ImVec2 expected;
    };
    // The x position is the offset, but never less than 5. The y position is offsetY − textHeight
    // − spacing, but never less than the menu-bar top. For offsetY 200 that is 200 − 17 = 183; for
    // 20 it would be 3, so it becomes 19.
    const Case cases[] = {
        {{1.0f, 100.0f, 200.0f}, {100.0f, 183.0f}},
        {{1.0f, -50.0f, 200.0f}, {5.0f, 183.0f}}, // never left of 5
        {{1.0f, 100.0f, 20.0f}, {100.0f, 19.0f}}, // never under the menu bar
    };
    for (const Case& c : cases)
    {
        const ImVec2 at = GUI::PreviewCaptionPosition(c.view, textHeight, spacing, top);
        EXPECT_EQ(at.x, c.expected.x);
        EXPECT_EQ(at.y, c.expected.y);
    }
}

namespace
{
    // Records what the preview does to its textures: how many were made, how many were resized,
    // each upload's pixel pointer, and where and at what size the last draw happened.
    struct TextureLog
    {
        int made = 0;
        int remade = 0;
        std::vector<const uint8_t*> uploads;
        ImVec2 drawnAt, drawnSize;
    };

    // Vertices of that colour in the last frame's draw lists.
    int verticesOfColour(ImU32 colour)
    {
        // Counts vertices of exactly that colour across every command list of the last frame. The
        // tests use this to tell whether the canvas fill or the canvas outline was drawn.
        int count = 0;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; data && l < data->CmdListsCount; ++l)
            for (const ImDrawVert& vertex : data->CmdLists[l]->VtxBuffer)
                count += vertex.col == colour ? 1 : 0;
        return count;
    }

    // `Resize` counts only real size changes. `Upload` stores the pointer rather than the pixels,
    // so the tests compare it with a buffer's data(). `Draw` records the cursor and size, then
    // emits an image with texture ID 1.
    class RecordingTexture : public GUI::PreviewTexture
    {
    public:
        RecordingTexture(TextureLog& log, uint32_t width, uint32_t height) : m_Log(log), m_Width(width), m_Height(height) {}
        void Resize(uint32_t width, uint32_t height) override
        {
            if (width == m_Width && height == m_Height)
                return;
            m_Width = width;
            m_Height = height;
            ++m_Log.remade;
        }
        void Upload(const uint8_t* pixels) override { m_Log.uploads.push_back(pixels); }
        uint32_t Width() const override { return m_Width; }
        uint32_t Height() const override { return m_Height; }
        void Draw(const ImVec2& size) const override
        {
            m_Log.drawnAt = ImGui::GetCursorScreenPos();
            m_Log.drawnSize = size;
            ImGui::Image(reinterpret_cast<ImTextureID>(intptr_t(1)), size);
        }

    private:
        TextureLog& m_Log;
        uint32_t m_Width;
        uint32_t m_Height;
    };

    class PreviewWindow : public GUI::Testing::ImGuiTest
    {
    protected:
        ViewsTest::ProgramFonts fonts;
        TextureLog log;
        // The factory counts each new texture and uploads the first pixels itself, so a fresh
        // image counts as one upload.
        GUI::ImagePreview preview{[this](uint32_t w, uint32_t h, const uint8_t* pixels) {
            ++log.made;
            auto texture = std::make_unique<RecordingTexture>(log, w, h);
            texture->Upload(pixels);
            return texture;
        }};
        // Three RGBA buffers, four bytes per pixel, each filled with a different byte value. Two
        // share a 640 x 360 size; the third is 100 x 50.
        std::vector<uint8_t> a = std::vector<uint8_t>(640 * 360 * 4, 1);
        std::vector<uint8_t> b = std::vector<uint8_t>(640 * 360 * 4, 2);
        std::vector<uint8_t> c = std::vector<uint8_t>(100 * 50 * 4, 3);
        // Where a fit puts the image: the whole 1280 x 720 window unless a test says otherwise.
        GUI::PreviewArea area{{0, 0}, {1280, 720}};

        // Returns a frame callback that sets the image when `pixels` is non-null and then draws
        // into the current `area`. Passing nullptr draws without an image.
        std::function<void()> draw(const std::vector<uint8_t>* pixels, uint64_t w, uint64_t h)
        {
            return [=, this] {
                if (pixels)
                    preview.SetImage(*pixels, w, h);
                preview.Draw(w, h, area);
            };
        }
    };
}

TEST_F(PreviewWindow, UploadsOnlyWhenTheShownBufferChanges)
{
    // The zoom of 1.7 is 0.85 × min(1280/640, 720/360) = 0.85 × 2.
    ui.frames(3, draw(&a, 640, 360));
    EXPECT_EQ(log.made, 1);
    EXPECT_EQ(log.uploads.size(), 1u);
    // First image: fitted to 85 % of the 1280 x 720 viewport.
    EXPECT_NEAR(preview.View().zoom, 1.7f, 1e-4f);

    // Same size, another layer: same texture, new upload, zoom and offset kept.
    const PreviewView before = preview.View();
    ui.frames(2, draw(&b, 640, 360));
    EXPECT_EQ(log.made, 1);
    EXPECT_EQ(log.remade, 0);
    ASSERT_EQ(log.uploads.size(), 2u);
    EXPECT_EQ(log.uploads.back(), b.data());
    EXPECT_EQ(preview.View().zoom, before.zoom);
    EXPECT_EQ(preview.View().offsetX, before.offsetX);

    // Another size re-makes the texture, still at the current zoom.
    ui.frame(draw(&c, 100, 50));
    EXPECT_EQ(log.remade, 1);
    EXPECT_EQ(log.uploads.size(), 3u);
    EXPECT_EQ(preview.View().zoom, before.zoom);

    // Clear forgets the image; the next one is fitted afresh.
    preview.Clear();
    EXPECT_FALSE(preview.HasImage());
    EXPECT_EQ(preview.View().zoom, 1.0f);
    ui.frame(draw(&c, 100, 50));
    EXPECT_EQ(log.made, 2);
    // After `Clear`, the 100 x 50 image is fitted afresh: 0.85 × min(1280/100, 720/50) = 0.85 ×
    // 12.8 = 10.88.
    EXPECT_NEAR(preview.View().zoom, 10.88f, 1e-4f);
}

TEST_F(PreviewWindow, WrongSizedPixelsRaise)
{
    // `c` holds 100 × 50 × 4 = 20000 bytes, while 100 x 51 would need 20400, so SetImage throws
    // and no image is kept.
    EXPECT_NE(PelloraTest::errorOf([&] { preview.SetImage(c, 100, 51); })
                  .find("Requested Image has the incorrect size, expected 20400 but got 20000"),
              std::string::npos);
    EXPECT_FALSE(preview.HasImage());
}

TEST_F(PreviewWindow, WheelZoomsAboutTheCursorAndMiddleDragPans)
{
    ui.frames(2, draw(&a, 640, 360));
    const PreviewView fitted = preview.View();
    const ImVec2 cursor(500.0f, 300.0f);
    ui.moveMouse(cursor);
    ui.frame(draw(&a, 640, 360));
    ImGui::GetIO().MouseWheel = 1.0f;
    ui.frame(draw(&a, 640, 360));
    // One wheel notch multiplies the fitted zoom by 1.07, about the cursor, as in the unit cases
    // above.
    EXPECT_NEAR(preview.View().zoom, fitted.zoom * 1.07f, 1e-4f);
    const float ax = (cursor.x - fitted.offsetX) / fitted.zoom;
    EXPECT_NEAR(preview.View().offsetX + ax * preview.View().zoom, cursor.x, 1e-2f);

    // A middle drag moves the image by the mouse's way past the drag threshold.
    const PreviewView zoomed = preview.View();
    ui.mouseDown(2);
    ui.frame(draw(&a, 640, 360));
    for (int i = 1; i <= 5; ++i)
    {
        // The mouse travels 50 right and 20 up in five steps. Part of that travel goes to the drag
        // threshold, so the pan is at most 50, and it keeps the −4/10 slope: movedY = −0.4 ×
        // movedX.
        ui.moveMouse(ImVec2(cursor.x + 10.0f * i, cursor.y - 4.0f * i));
        ui.frame(draw(&a, 640, 360));
    }
    ui.mouseUp(2);
    ui.frame(draw(&a, 640, 360));
    const float movedX = preview.View().offsetX - zoomed.offsetX;
    const float movedY = preview.View().offsetY - zoomed.offsetY;
    EXPECT_GT(movedX, 0.0f);
    EXPECT_LE(movedX, 50.0f);
    EXPECT_NEAR(movedY, -0.4f * movedX, 1e-3f);
    EXPECT_EQ(preview.View().zoom, zoomed.zoom);

    // F fits again.
    ui.pressKey(GLFW_KEY_F, draw(&a, 640, 360));
    EXPECT_NEAR(preview.View().zoom, fitted.zoom, 1e-6f);
    EXPECT_NEAR(preview.View().offsetX, fitted.offsetX, 1e-3f);

    // Into the area it is given: right of a window covering the left third, the image's left
    // edge is right of it and the image centred in what is left.
    area = GUI::PreviewArea{{400, 20}, {1280, 700}};
    ui.pressKey(GLFW_KEY_F, draw(&a, 640, 360));
    // The 880 x 680 area gives 0.85 × min(880/640, 680/360) = 0.85 × 1.375. The left edge is 400
    // plus half of the 15% left over, 0.075 × 880 = 66, and the image's centre is at the area's
    // mid-height, 20 + 340 = 360.
    EXPECT_NEAR(preview.View().zoom, 0.85f * 880.0f / 640.0f, 1e-4f);
    EXPECT_NEAR(preview.View().offsetX, 400.0f + 0.075f * 880.0f, 1e-2f);
    EXPECT_NEAR(preview.View().offsetY + 0.5f * 360.0f * preview.View().zoom, 360.0f, 1e-2f);
}

TEST_F(PreviewWindow, EmptyPreviewDrawsOnlyTheWindow)
{
    // With no pixels and a 0 x 0 size, no texture is made and only the window is drawn.
    ui.frames(2, draw(nullptr, 0, 0));
    EXPECT_EQ(log.made, 0);
    EXPECT_FALSE(preview.HasImage());
}

TEST_F(PreviewWindow, EachPassIsDrawnAtItsPlaceInTheFrameAndTheFrameMarked)
{
    // A 280 x 140 document; the previews are fitted (fewer pixels than the layer) and stretched
    // over the layer's rectangle.
    struct Case
    {
        const char* what;
        PixelWindow place;
        bool canvasUnder, outline;
    };
    const Case cases[] = {
        {"cropped to the bottom right", {120, 50, 160, 90}, true, false},
        {"overscan", {-8, -6, 296, 152}, false, true},
        {"the whole frame", {0, 0, 280, 140}, false, false},
    };
    // A 64 x 32 preview is stretched over each place's rectangle, so the drawn size comes from
    // `place`, not from the texture.
    std::vector<uint8_t> fitted(64 * 32 * 4, 9);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // `Clear` runs before each case, so every placement is fitted afresh instead of keeping
        // the previous case's zoom.
        preview.Clear();
        const auto frame = [&] {
            preview.SetImage(fitted, 64, 32, c.place);
            preview.Draw(280, 140, area);
        };
        ui.frames(2, frame);
        const GUI::PreviewView& view = preview.View();
        const PixelWindow shown = preview.Placement().Shown();
        // The fit shows the frame and the layer whole.
        EXPECT_NEAR(view.zoom, std::min(0.85f * 1280.0f / float(shown.width), 0.85f * 720.0f / float(shown.height)), 1e-4f);
        EXPECT_NEAR(log.drawnAt.x, view.offsetX + float(c.place.x - shown.x) * view.zoom, 1e-3f);
        EXPECT_NEAR(log.drawnAt.y, view.offsetY + float(c.place.y - shown.y) * view.zoom, 1e-3f);
        EXPECT_NEAR(log.drawnSize.x, float(c.place.width) * view.zoom, 1e-3f);
        EXPECT_NEAR(log.drawnSize.y, float(c.place.height) * view.zoom, 1e-3f);
        // The canvas fill appears only where the layer leaves part of the canvas uncovered, and
        // the outline only where the layer reaches beyond it. The cases pick one, the other, or
        // neither.
        EXPECT_EQ(verticesOfColour(GUI::kPreviewCanvasColour) > 0, c.canvasUnder);
        EXPECT_EQ(verticesOfColour(GUI::kPreviewCanvasOutlineColour) > 0, c.outline);
    }
}
