// The preview window's texture in the program: a GPU image drawn through the renderer's
// texture pipeline.

#include "gui/platform/Image.h"
#include "gui/platform/TextureDraw.h"
#include "gui/views/ImagePreview.h"

namespace GUI
{
    namespace
    {
        // Adapts a platform Image in RGBA8 to the PreviewTexture interface. Every call forwards to
        // the Image, and Draw hands it to DrawImage at the requested on-screen size.
        class GpuPreviewTexture : public PreviewTexture
        {
        public:
            GpuPreviewTexture(uint32_t width, uint32_t height, const uint8_t* pixels)
                : m_Image(width, height, ImageFormat::RGBA8, pixels)
            {
            }
            void Resize(uint32_t width, uint32_t height) override { m_Image.Resize(width, height); }
            void Upload(const uint8_t* pixels) override { m_Image.Upload(pixels); }
            uint32_t Width() const override { return m_Image.GetWidth(); }
            uint32_t Height() const override { return m_Image.GetHeight(); }
            void Draw(const ImVec2& size) const override { DrawImage(m_Image, size); }

        private:
            Image m_Image;
        };
    }

    // Texture factory for ImagePreview in the program; pixels hold the first upload, four bytes
    // per pixel.
    std::unique_ptr<PreviewTexture> MakeGpuPreviewTexture(uint32_t width, uint32_t height, const uint8_t* pixels)
    {
        return std::make_unique<GpuPreviewTexture>(width, height, pixels);
    }
}
