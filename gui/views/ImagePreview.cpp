/*
 * Implements a preview window that fills the main viewport behind all other windows and shows one
 * RGBA image with zoom and pan. PreviewView holds the zoom and the window-local position of the
 * shown area's top-left corner. PreviewPlacement holds the layer's pixel window and the canvas
 * window; Shown is their bounding box, and OnScreen maps pixel windows into that view.
 * ImagePreview keeps one texture made by the injected factory and reuses it on later SetImage
 * calls. Each Draw handles wheel and middle-drag input, refits when asked or on F, then draws
 * canvas fill, layer, outline and caption in that order.
 */
#include "gui/views/ImagePreview.h"

#include "core/foundation/Logger.h"
#include "gui/platform/ImGuiCompat.h"
#include "gui/settings/Theme.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

namespace GUI
{
    namespace
    {
        // IsKeyPressed is given GLFW key codes here, the same indices the back end's key map uses.
        constexpr int kKeyF = GLFW_KEY_F;
    }

    // Keeps the image point under the cursor fixed. Example: zoom 1, offset 0, cursor x 100, wheel
    // 1 gives ax 100 and zoom 1.07, so offsetX becomes -7 and point 100 still lands at 100. A
    // large negative wheel is held at kMinimumPreviewZoom.
    void PreviewView::ZoomAbout(ImVec2 cursor, float wheel)
    {
        const float ax = (cursor.x - offsetX) / zoom;
        const float ay = (cursor.y - offsetY) / zoom;
        const float newZoom = std::max(kMinimumPreviewZoom, zoom + zoom * wheel * 0.07f);
        offsetX = cursor.x - ax * newZoom;
        offsetY = cursor.y - ay * newZoom;
        zoom = newZoom;
    }

    void PreviewView::Pan(ImVec2 delta)
    {
        offsetX += delta.x;
        offsetY += delta.y;
    }

    PreviewArea FreePreviewArea(const PreviewArea& work, const PreviewArea& covered)
    {
        // Intersection of the two areas; it is empty when either size is not positive.
        const PreviewArea overlap{ImVec2(std::max(work.min.x, covered.min.x), std::max(work.min.y, covered.min.y)),
                                  ImVec2(std::min(work.max.x, covered.max.x), std::min(work.max.y, covered.max.y))};
        if (overlap.Width() <= 0.0f || overlap.Height() <= 0.0f)
            return work;
        // The four strips of work that lie beside the overlap; each may be empty.
        const PreviewArea strips[] = {
            {work.min, ImVec2(overlap.min.x, work.max.y)},                   // left
            {ImVec2(overlap.max.x, work.min.y), work.max},                   // right
            {work.min, ImVec2(work.max.x, overlap.min.y)},                   // above
            {ImVec2(work.min.x, overlap.max.y), work.max},                   // below
        };
        const PreviewArea* widest = nullptr;
        float widestArea = 0.0f;
        for (const PreviewArea& strip : strips)
        {
            const float area = std::max(0.0f, strip.Width()) * std::max(0.0f, strip.Height());
            // Strict comparison, so on a tie the first strip in the order left, right, above,
            // below wins. Example: work 0..1000 x 0..600 with a panel over x 700..1000 leaves the
            // left strip of 700x600. If every strip is empty, work itself is returned.
            if (area > widestArea)
            {
                widest = &strip;
                widestArea = area;
            }
        }
        return widest ? *widest : work;
    }

    ImVec2 PreviewView::Fit(ImVec2 textureSize, const PreviewArea& area)
    {
        // The smaller scale wins so both sides fit, with a 15% margin. Example: a 2000x1000 image
        // in a 1000x600 area gets zoom 0.425 and is shown at 850x425, centred at offset (75,
        // 87.5).
        zoom = std::min(0.85f * area.Width() / textureSize.x, 0.85f * area.Height() / textureSize.y);
        const ImVec2 display(textureSize.x * zoom, textureSize.y * zoom);
        offsetX = area.min.x + 0.5f * (area.Width() - display.x);
        offsetY = area.min.y + 0.5f * (area.Height() - display.y);
        return display;
    }

    PixelWindow PreviewPlacement::Shown() const
    {
        // Without a canvas only the layer is shown.
        if (canvas.empty())
            return layer;
        const int64_t x0 = std::min(layer.x, canvas.x);
        const int64_t y0 = std::min(layer.y, canvas.y);
        // Example: layer {10,10,50,50} and canvas {0,0,40,40} give {0,0,60,60}.
        return {x0, y0, std::max(layer.right(), canvas.right()) - x0, std::max(layer.bottom(), canvas.bottom()) - y0};
    }

    bool PreviewPlacement::LeavesCanvasUncovered() const
    {
        // Both tests are false without a canvas; Draw uses this one to fill the canvas behind the
        // layer and the next one to outline the canvas over it.
        return !canvas.empty() && clipWindow(canvas, layer) != canvas;
    }

    bool PreviewPlacement::ReachesBeyondCanvas() const
    {
        return !canvas.empty() && clipWindow(layer, canvas) != layer;
    }

    PreviewArea PreviewPlacement::OnScreen(const PreviewView& view, const PixelWindow& rect) const
    {
        const PixelWindow shown = Shown();
        // Positions are measured from the top-left corner of Shown. Example: zoom 2, offset
        // (75,50), shown.x 0 and rect.x 10 give min.x 95.
        const ImVec2 min(view.offsetX + static_cast<float>(rect.x - shown.x) * view.zoom,
                         view.offsetY + static_cast<float>(rect.y - shown.y) * view.zoom);
        return {min, ImVec2(min.x + static_cast<float>(rect.width) * view.zoom, min.y + static_cast<float>(rect.height) * view.zoom)};
    }

    std::string PreviewCaption(const PreviewPlacement& placement, float zoom)
    {
        const PixelWindow& layer = placement.layer;
        // Position and frame size appear only when the layer differs from the canvas; zoom 1.5
        // prints as 150%.
        if (layer == placement.canvas)
            return fmt::format("{}x{} pixels ({:.0f}%)", layer.width, layer.height, zoom * 100.0f);
        return fmt::format("{}x{} pixels at ({}, {}) ({:.0f}%) - Frame {}x{} pixels", layer.width, layer.height, layer.x, layer.y,
                           zoom * 100.0f, placement.canvas.width, placement.canvas.height);
    }

    ImVec2 PreviewCaptionPosition(const PreviewView& view, float textHeight, float itemSpacingY, float topLimit)
    {
        // The caption sits just above the image, no further left than x 5 and no higher than
        // topLimit.
        return ImVec2(std::max(view.offsetX, 5.0f), std::max(view.offsetY - textHeight - itemSpacingY, topLimit));
    }

    ImagePreview::ImagePreview(PreviewTextureFactory makeTexture) : m_MakeTexture(std::move(makeTexture))
    {
    }

    void ImagePreview::SetImage(std::span<const uint8_t> pixels, uint64_t width, uint64_t height, std::optional<PixelWindow> place)
    {
        if (pixels.size() != width * height * 4)
            Logger::getInstance().log(LogLevel::Error, "ImagePreview", "Requested Image has the incorrect size, expected {} but got {}",
                                      width * height * 4, pixels.size());
        // With no placement given, the layer is the whole image at the origin.
        m_Placement.layer = place.value_or(PixelWindow{0, 0, static_cast<int64_t>(width), static_cast<int64_t>(height)});
        if (m_HasImage && m_Image)
        {
            // Re-upload is keyed on the buffer's address: a new pointer resizes and uploads, while
            // the same pointer leaves the texture as it is.
            if (pixels.data() != m_LastPixels)
            {
                m_Image->Resize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
                m_Image->Upload(pixels.data());
                m_LastPixels = pixels.data();
            }
            return;
        }
        m_HasImage = true;
        // Only the first image after construction or Clear creates a texture, at that image's
        // size.
        m_Image = m_MakeTexture(static_cast<uint32_t>(width), static_cast<uint32_t>(height), pixels.data());
        m_LastPixels = pixels.data();
    }

    ImVec2 ImagePreview::FitTo(const PreviewArea& area)
    {
        const PixelWindow shown = m_Placement.Shown();
        // Fits the bounding box of layer and canvas, so both stay in view.
        return m_View.Fit(ImVec2(static_cast<float>(shown.width), static_cast<float>(shown.height)), area);
    }

    void ImagePreview::Draw(uint64_t actualWidth, uint64_t actualHeight, const PreviewArea& fitArea)
    {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::PushStyleColor(ImGuiCol_WindowBg, Theme::grey18);
        ImGui::SetNextWindowPos(viewport->Pos, ImGuiCond_Always, ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(viewport->Size);
        ImGui::Begin("Preview", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus | Compat::kWindowNoDocking);
        // Below every other window, which it fills the viewport behind. Dear ImGui puts a window
        // that first appears while a modal is open just behind the modal, above all the others.
        ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());

        if (m_HasImage && m_Image)
        {
            const ImGuiIO& io = ImGui::GetIO();
            // A middle drag that began over the window keeps panning after the cursor leaves it,
            // through m_Dragging.
            const bool panning = ImGui::IsMouseDragging(ImGuiMouseButton_Middle);
            if (ImGui::IsWindowHovered())
            {
                // Made viewport-relative, which matches the window-local view since the window
                // sits at the viewport's origin.
                const ImVec2 cursor(io.MousePos.x - viewport->Pos.x, io.MousePos.y - viewport->Pos.y);
                if (io.MouseWheel != 0.0f)
                    m_View.ZoomAbout(cursor, io.MouseWheel);
                if (panning)
                {
                    m_View.Pan(io.MouseDelta);
                    m_Dragging = true;
                }
            }
            else if (panning && m_Dragging)
                m_View.Pan(io.MouseDelta);
            else
                m_Dragging = false;

            // The canvas is refreshed every frame from the caller's size before any fit uses it.
            m_Placement.canvas = {0, 0, static_cast<int64_t>(actualWidth), static_cast<int64_t>(actualHeight)};
            // With repeat on, holding F refits on every key repeat.
            if (m_FitRequested || ImGui::IsKeyPressed(kKeyF, true))
            {
                FitTo(fitArea);
                m_FitRequested = false;
            }
            // Draw-list points are the screen's; the areas are window-local.
            const ImVec2 origin = ImGui::GetWindowPos();
            const PreviewArea canvas = m_Placement.OnScreen(m_View, m_Placement.canvas);
            const ImVec2 canvasMin(origin.x + canvas.min.x, origin.y + canvas.min.y);
            const ImVec2 canvasMax(origin.x + canvas.max.x, origin.y + canvas.max.y);
            // Fill first, then the layer over it, then the outline on top.
            if (m_Placement.LeavesCanvasUncovered())
                ImGui::GetWindowDrawList()->AddRectFilled(canvasMin, canvasMax, kPreviewCanvasColour);
            const PreviewArea layer = m_Placement.OnScreen(m_View, m_Placement.layer);
            // SetCursorPos takes window-local coordinates, the same space as the areas.
            ImGui::SetCursorPos(layer.min);
            m_Image->Draw(ImVec2(layer.Width(), layer.Height()));
            if (m_Placement.ReachesBeyondCanvas())
            {
                // A dark edge under the line keeps it visible over any picture.
                ImGui::GetWindowDrawList()->AddRect(canvasMin, canvasMax, IM_COL32(0, 0, 0, 160), 0.0f, 0, 4.0f);
                // A 2-pixel coloured line drawn over the 4-pixel dark one.
                ImGui::GetWindowDrawList()->AddRect(canvasMin, canvasMax, kPreviewCanvasOutlineColour, 0.0f, 0, 2.0f);
            }
        }
        // The frame height as topLimit keeps the caption at least that far below the window's top.
        DrawCaption(ImGui::GetFrameHeight());
        ImGui::End();
        ImGui::PopStyleColor();
    }

    void ImagePreview::DrawCaption(float topLimit)
    {
        if (!m_HasImage || !m_Image)
            return;
        const std::string text = PreviewCaption(m_Placement, m_View.zoom);
        const ImGuiStyle& style = ImGui::GetStyle();
        const ImVec2 textSize = ImGui::CalcTextSize(text.c_str());
        const ImVec2 position = PreviewCaptionPosition(m_View, textSize.y, style.ItemSpacing.y, topLimit);
        const ImVec2 origin = ImGui::GetMainViewport()->Pos;
        // The background box pads the text by ItemSpacing on each side, in screen coordinates, by
        // adding the viewport origin.
        const ImVec2 min(origin.x + position.x - style.ItemSpacing.x, origin.y + position.y - style.ItemSpacing.y);
        const ImVec2 max(min.x + textSize.x + 2.0f * style.ItemSpacing.x, min.y + textSize.y + 2.0f * style.ItemSpacing.y);
        ImGui::GetWindowDrawList()->AddRectFilled(min, max, IM_COL32(18, 18, 18, 128), 0.0f);
        ImGui::SetCursorPos(position);
        ImGui::PushStyleColor(ImGuiCol_Text, Theme::grey201);
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopStyleColor();
    }

    void ImagePreview::Clear()
    {
        m_Image.reset();
        m_View = PreviewView{};
        m_HasImage = false;
        // The next image set is fitted on its first Draw.
        m_FitRequested = true;
        m_LastPixels = nullptr;
        m_Placement = PreviewPlacement{};
    }
}
