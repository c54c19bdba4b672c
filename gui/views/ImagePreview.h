#pragma once
// The "Preview" window behind all others: the selected layer's preview where it lies in the
// document's canvas, zoomed with the wheel about the cursor, panned with the middle button,
// fitted with F into the part of the window the other windows leave free, and a caption with
// the layer's rectangle, the canvas and the zoom. A canvas the layer leaves uncovered is drawn
// under it, and one the layer reaches beyond is outlined over it. The arithmetic lives in
// PreviewView, PreviewPlacement, FreePreviewArea and the caption functions, which need no
// ImGui frame; the texture comes through PreviewTexture, so drawing tests run without a GPU.

#include "shared/PixelWindow.h"

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace GUI
{
    // What the window needs of a texture (the GPU image in the program).
    class PreviewTexture
    {
    public:
        virtual ~PreviewTexture() = default;
        // Re-makes the texture when the size differs; the pixels are undefined until the next upload.
        virtual void Resize(uint32_t width, uint32_t height) = 0;
        // Copies width x height x 4 bytes into the texture.
        virtual void Upload(const uint8_t* pixels) = 0;
        virtual uint32_t Width() const = 0;
        virtual uint32_t Height() const = 0;
        // The texture as an image item of that size at the cursor.
        virtual void Draw(const ImVec2& size) const = 0;
    };

    // Makes a texture of that size holding the pixels.
    using PreviewTextureFactory =
        std::function<std::unique_ptr<PreviewTexture>(uint32_t width, uint32_t height, const uint8_t* pixels)>;

    // The program's factory: a GPU image (GUI::Image) drawn through the renderer.
    std::unique_ptr<PreviewTexture> MakeGpuPreviewTexture(uint32_t width, uint32_t height, const uint8_t* pixels);

    // A rectangle, window-local (the preview window fills the main viewport).
    struct PreviewArea
    {
        ImVec2 min;
        ImVec2 max;

        float Width() const { return max.x - min.x; }
        float Height() const { return max.y - min.y; }
    };

    // Where a fit puts the image: the largest of the four strips of `work` (left, right, above and
    // below `covered`) by area, so that the window in front hides none of it. The whole of
    // `work` when `covered` does not overlap it, or when it leaves no strip at all.
    PreviewArea FreePreviewArea(const PreviewArea& work, const PreviewArea& covered);

    // Zoom and placement of what is shown: screen pixels per document pixel, and the top-left
    // corner of PreviewPlacement::Shown() relative to the window's.
    struct PreviewView
    {
        float zoom = 1.0f;
        float offsetX = 0.0f;
        float offsetY = 0.0f;

        // One wheel notch scales by 1.07 (or 0.93), never below 0.026; the texture point under
        // cursor (window-relative) stays under it.
        void ZoomAbout(ImVec2 cursor, float wheel);
        void Pan(ImVec2 delta);
        // Fits a rectangle of that size into 85 % of the area, centred in it; returns the display size.
        ImVec2 Fit(ImVec2 textureSize, const PreviewArea& area);
    };

    inline constexpr float kMinimumPreviewZoom = 0.026f;
    // The canvas under a layer that leaves part of it uncovered, and its outline over a layer reaching beyond it.
    inline constexpr ImU32 kPreviewCanvasColour = IM_COL32(0, 0, 0, 255);
    inline constexpr ImU32 kPreviewCanvasOutlineColour = IM_COL32(255, 196, 0, 255);

    // Where a layer's preview lies in the document, in document pixels (the canvas's corner at (0, 0)).
    // The preview's pixels may be fewer than the layer's (a fitted preview): they are stretched over it.
    struct PreviewPlacement
    {
        PixelWindow layer;
        PixelWindow canvas;

        // What a fit shows: the smallest rectangle holding the layer and the canvas.
        PixelWindow Shown() const;
        // The layer leaves part of the canvas uncovered: the canvas is drawn under it.
        bool LeavesCanvasUncovered() const;
        // The layer reaches beyond the canvas: the canvas is outlined over it.
        bool ReachesBeyondCanvas() const;
        // Window-local rectangle of a document rectangle under the view.
        PreviewArea OnScreen(const PreviewView& view, const PixelWindow& rect) const;
    };

    // "{w}x{h} pixels ({zoom}%)" for a layer that is the canvas; else the layer's corner and the
    // canvas follow: "{w}x{h} pixels at ({x}, {y}) ({zoom}%) - Frame {w}x{h} pixels".
    std::string PreviewCaption(const PreviewPlacement& placement, float zoom);

    // Window-local caption position: just above the image's corner, never left of 5 nor above topLimit.
    ImVec2 PreviewCaptionPosition(const PreviewView& view, float textHeight, float itemSpacingY, float topLimit);

    class ImagePreview
    {
    public:
        explicit ImagePreview(PreviewTextureFactory makeTexture = MakeGpuPreviewTexture);

        // The selected preview, every frame; a buffer already shown is not uploaded again. `place`:
        // the layer's rectangle in the document, by default the pixels' own size at (0, 0).
        void SetImage(std::span<const uint8_t> pixels, uint64_t width, uint64_t height,
                      std::optional<PixelWindow> place = std::nullopt);
        // The window; the arguments are the loaded document's size and where a fit puts the image.
        void Draw(uint64_t actualWidth, uint64_t actualHeight, const PreviewArea& fitArea);
        ImVec2 FitTo(const PreviewArea& area);
        void DrawCaption(float topLimit);
        void Clear();

        const PreviewView& View() const { return m_View; }
        const PreviewPlacement& Placement() const { return m_Placement; }
        bool HasImage() const { return m_HasImage; }

    private:
        PreviewTextureFactory m_MakeTexture;
        std::unique_ptr<PreviewTexture> m_Image;
        const uint8_t* m_LastPixels = nullptr;
        PreviewView m_View;
        PreviewPlacement m_Placement;
        bool m_HasImage = false;
        bool m_FitRequested = true;
        bool m_Dragging = false;
    };
}
