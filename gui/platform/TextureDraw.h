#pragma once
// Drawing our textures with Dear ImGui 1.86, whose Vulkan back end samples only the font atlas:
// a draw-list callback binds our own small pipeline with the texture's descriptor set before the
// image and the back end's render state is restored after it.

#include "gui/platform/Image.h"

#include <imgui.h>
#include <vulkan/vulkan.h>

namespace GUI
{
    // ImGui::Image of `image`, without border (nothing but the empty space for an empty texture).
    void DrawImage(const Image& image, const ImVec2& size, const ImVec2& uv0 = ImVec2(0, 0),
                   const ImVec2& uv1 = ImVec2(1, 1), const ImVec4& tint = ImVec4(1, 1, 1, 1));
    // The same for a descriptor set of our texture layout.
    void DrawImage(VkDescriptorSet set, const ImVec2& size, const ImVec2& uv0 = ImVec2(0, 0),
                   const ImVec2& uv1 = ImVec2(1, 1), const ImVec4& tint = ImVec4(1, 1, 1, 1));
    // ImDrawList::AddImage of the texture between screen positions pMin and pMax.
    void AddImage(ImDrawList* drawList, const Image& image, const ImVec2& pMin, const ImVec2& pMax,
                  const ImVec2& uv0 = ImVec2(0, 0), const ImVec2& uv1 = ImVec2(1, 1), ImU32 colour = IM_COL32_WHITE);

    // The two draw-list commands around a textured draw.
    void PushTexture(ImDrawList* drawList, VkDescriptorSet set);
    void PopTexture(ImDrawList* drawList);
    // The callback PushTexture installs (tests look for it).
    void BindTextureCallback(const ImDrawList* parentList, const ImDrawCmd* command);

    // Our texture pipeline, made by InitWindow and destroyed by ShutdownRenderer.
    void CreateTexturePipeline(VkRenderPass renderPass);
    void DestroyTexturePipeline();
    // A descriptor set of our layout from the renderer's pool, written with sampler, view and
    // the shader-read layout; freed again with FreeTextureSet.
    VkDescriptorSet AllocateTextureSet(VkSampler sampler, VkImageView view);
    void FreeTextureSet(VkDescriptorSet set);
    // The command buffer and draw data the callbacks record into; set by RenderFrame.
    void SetTextureRecordTarget(VkCommandBuffer commandBuffer, const ImDrawData* drawData);
}
