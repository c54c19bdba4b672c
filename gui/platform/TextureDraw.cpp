/*
 * Draws the program's own Vulkan textures inside Dear ImGui's frame through one process-wide
 * pipeline. CreateTexturePipeline builds shader modules, a one-binding set layout, a pipeline
 * layout and the pipeline for the renderer's render pass. AllocateTextureSet hands out descriptor
 * sets of that layout. PushTexture and PopTexture put draw-list callbacks around an image draw.
 * While RenderFrame records, SetTextureRecordTarget names the command buffer and draw data, so
 * BindTextureCallback can bind the pipeline, the set and a clip-space transform before Dear ImGui
 * issues the image's triangles.
 */
#include "gui/platform/TextureDraw.h"

#include "gui/platform/Renderer.h"

#include <cstddef>
#include <cstdint>

#include "gui/platform/shaders/TextureFrag.spv.h"
#include "gui/platform/shaders/TextureVert.spv.h"

namespace GUI
{
    namespace
    {
        // All handles stay VK_NULL_HANDLE until CreateTexturePipeline fills them, and
        // DestroyTexturePipeline returns them to that state.
        struct TexturePipeline
        {
            // The device the handles were made on. A null value tells DestroyTexturePipeline that
            // nothing was created.
            VkDevice device = VK_NULL_HANDLE;
            VkShaderModule vertex = VK_NULL_HANDLE;
            VkShaderModule fragment = VK_NULL_HANDLE;
            VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
            VkPipelineLayout layout = VK_NULL_HANDLE;
            VkPipeline pipeline = VK_NULL_HANDLE;
            // Where the callbacks record, while RenderFrame records the draw data.
            VkCommandBuffer target = VK_NULL_HANDLE;
            const ImDrawData* drawData = nullptr;
        };

        // A function-local static, so every function here shares the same single instance.
        TexturePipeline& texturePipeline()
        {
            static TexturePipeline p;
            return p;
        }

        // `bytes` is a size in bytes, as codeSize requires, and not a count of words. Callers pass
        // sizeof of the SPIR-V array.
        VkShaderModule createShader(VkDevice device, const uint32_t* code, size_t bytes)
        {
            VkShaderModuleCreateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
            info.codeSize = bytes;
            info.pCode = code;
            VkShaderModule module = VK_NULL_HANDLE;
            CheckVkResult(vkCreateShaderModule(device, &info, nullptr, &module));
            return module;
        }

        // The descriptor set handle also serves as Dear ImGui's texture id. Each texture therefore
        // gets its own id, and Dear ImGui starts a new draw command whenever the id changes.
        ImTextureID textureId(VkDescriptorSet set)
        {
            return reinterpret_cast<ImTextureID>(set);
        }
    }

    // Must run after SetupVulkan, because the device comes from GetVkDevice. `renderPass` must be
    // the pass the back end records into, at subpass 0, or the pipeline could not be bound inside
    // that pass.
    void CreateTexturePipeline(VkRenderPass renderPass)
    {
        TexturePipeline& p = texturePipeline();
        p.device = GetVkDevice();
        p.vertex = createShader(p.device, kTextureVertSpv, sizeof(kTextureVertSpv));
        p.fragment = createShader(p.device, kTextureFragSpv, sizeof(kTextureFragSpv));

        VkDescriptorSetLayoutBinding binding{};
        binding.binding = 0;
        binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        binding.descriptorCount = 1;
        binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
        VkDescriptorSetLayoutCreateInfo setInfo{};
        setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        setInfo.bindingCount = 1;
        setInfo.pBindings = &binding;
        // Binding 0 is the single combined image sampler that AllocateTextureSet writes and the
        // fragment shader reads.
        CheckVkResult(vkCreateDescriptorSetLayout(p.device, &setInfo, nullptr, &p.setLayout));

        // Scale and translation from Dear ImGui's display rectangle to clip space.
        VkPushConstantRange pushRange{VK_SHADER_STAGE_VERTEX_BIT, 0, 4 * sizeof(float)};
        VkPipelineLayoutCreateInfo layoutInfo{};
        layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        layoutInfo.setLayoutCount = 1;
        layoutInfo.pSetLayouts = &p.setLayout;
        layoutInfo.pushConstantRangeCount = 1;
        layoutInfo.pPushConstantRanges = &pushRange;
        CheckVkResult(vkCreatePipelineLayout(p.device, &layoutInfo, nullptr, &p.layout));

        VkPipelineShaderStageCreateInfo stages[2]{};
        stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = p.vertex;
        stages[0].pName = "main";
        stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = p.fragment;
        stages[1].pName = "main";

        // The vertex buffers stay those the back end bound: Dear ImGui's own vertex layout.
        VkVertexInputBindingDescription vertexBinding{0, sizeof(ImDrawVert), VK_VERTEX_INPUT_RATE_VERTEX};
        // Locations 0, 1 and 2 read position, UV and colour from ImDrawVert. With UNORM, the
        // colour's bytes 0..255 reach the shader as 0.0..1.0.
        VkVertexInputAttributeDescription attributes[3]{
            {0, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<uint32_t>(offsetof(ImDrawVert, pos))},
            {1, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<uint32_t>(offsetof(ImDrawVert, uv))},
            {2, 0, VK_FORMAT_R8G8B8A8_UNORM, static_cast<uint32_t>(offsetof(ImDrawVert, col))},
        };
        VkPipelineVertexInputStateCreateInfo vertexInput{};
        vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        vertexInput.vertexBindingDescriptionCount = 1;
        vertexInput.pVertexBindingDescriptions = &vertexBinding;
        vertexInput.vertexAttributeDescriptionCount = 3;
        vertexInput.pVertexAttributeDescriptions = attributes;

        VkPipelineInputAssemblyStateCreateInfo assembly{};

        assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        // The counts are 1 but no viewport or scissor is given here, because both are dynamic
        // states below.
        VkPipelineViewportStateCreateInfo viewport{};
        viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        viewport.viewportCount = 1;
        viewport.scissorCount = 1;
        // No culling, so triangles of either winding are filled.
        VkPipelineRasterizationStateCreateInfo raster{};
        raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        raster.cullMode = VK_CULL_MODE_NONE;
        raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
        raster.lineWidth = 1.0f;
        VkPipelineMultisampleStateCreateInfo multisample{};
        multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        // Straight alpha blending. A source alpha of 0.5 gives 0.5 × source + 0.5 × destination
        // for colour. Alpha becomes src + dst × (1 − srcAlpha).
        VkPipelineColorBlendAttachmentState blendAttachment{};
        blendAttachment.blendEnable = VK_TRUE;
        blendAttachment.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        blendAttachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        blendAttachment.colorBlendOp = VK_BLEND_OP_ADD;
        blendAttachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        blendAttachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        blendAttachment.alphaBlendOp = VK_BLEND_OP_ADD;
        blendAttachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                         VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
        VkPipelineColorBlendStateCreateInfo blend{};
        blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        blend.attachmentCount = 1;
        blend.pAttachments = &blendAttachment;
        // Viewport and scissor are set by the back end and stay valid across our bind.
        const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
        VkPipelineDynamicStateCreateInfo dynamic{};
        dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
        dynamic.dynamicStateCount = 2;
        dynamic.pDynamicStates = dynamicStates;

        VkGraphicsPipelineCreateInfo info{};

        info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        info.stageCount = 2;
        info.pStages = stages;
        info.pVertexInputState = &vertexInput;
        info.pInputAssemblyState = &assembly;
        info.pViewportState = &viewport;
        info.pRasterizationState = &raster;
        info.pMultisampleState = &multisample;
        info.pColorBlendState = &blend;
        info.pDynamicState = &dynamic;
        info.layout = p.layout;
        info.renderPass = renderPass;
        info.subpass = 0;
        // Built without a pipeline cache. Any failure goes through CheckVkResult.
        CheckVkResult(vkCreateGraphicsPipelines(p.device, VK_NULL_HANDLE, 1, &info, nullptr, &p.pipeline));
    }

    // Safe to call when nothing was created or after an earlier call. The reset also clears target
    // and drawData, so a late callback finds a null pipeline and returns.
    void DestroyTexturePipeline()
    {
        TexturePipeline& p = texturePipeline();
        // Vulkan accepts VK_NULL_HANDLE in these destroy calls, so a partly built pipeline is also
        // torn down.
        if (p.device)
        {
            vkDestroyPipeline(p.device, p.pipeline, nullptr);
            vkDestroyPipelineLayout(p.device, p.layout, nullptr);
            vkDestroyDescriptorSetLayout(p.device, p.setLayout, nullptr);
            vkDestroyShaderModule(p.device, p.vertex, nullptr);
            vkDestroyShaderModule(p.device, p.fragment, nullptr);
        }
        p = TexturePipeline{};
    }

    // setLayout must already exist, so CreateTexturePipeline comes first. The set is allocated
    // from the renderer's descriptor pool.
    VkDescriptorSet AllocateTextureSet(VkSampler sampler, VkImageView view)
    {
        TexturePipeline& p = texturePipeline();
        VkDescriptorSetAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        allocateInfo.descriptorPool = GetVkDescriptorPool();
        allocateInfo.descriptorSetCount = 1;
        allocateInfo.pSetLayouts = &p.setLayout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        CheckVkResult(vkAllocateDescriptorSets(GetVkDevice(), &allocateInfo, &set));

        // The image must be in SHADER_READ_ONLY_OPTIMAL whenever a frame samples it.
        VkDescriptorImageInfo imageInfo{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = set;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        write.pImageInfo = &imageInfo;
        vkUpdateDescriptorSets(GetVkDevice(), 1, &write, 0, nullptr);
        return set;
    }

    // A null set, or a null device handle from GetVkDevice, makes this do nothing. Freeing an
    // empty Image's set, or freeing after teardown, is therefore harmless.
    void FreeTextureSet(VkDescriptorSet set)
    {
        if (set && GetVkDevice())
            CheckVkResult(vkFreeDescriptorSets(GetVkDevice(), GetVkDescriptorPool(), 1, &set));
    }

    // Only the pointers are stored. Both must stay valid until the draw data has been recorded.
    void SetTextureRecordTarget(VkCommandBuffer commandBuffer, const ImDrawData* drawData)
    {
        TexturePipeline& p = texturePipeline();
        p.target = commandBuffer;
        p.drawData = drawData;
    }

    // Runs during recording, when the back end reaches the command PushTexture added. Any missing
    // piece (no target, draw data, pipeline or set) makes it bind nothing, and the image then
    // draws with whatever the back end had bound.
    void BindTextureCallback(const ImDrawList*, const ImDrawCmd* command)
    {
        TexturePipeline& p = texturePipeline();
        VkDescriptorSet set = reinterpret_cast<VkDescriptorSet>(command->UserCallbackData);
        if (!p.target || !p.drawData || !p.pipeline || !set)
            return;
        vkCmdBindPipeline(p.target, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
        vkCmdBindDescriptorSets(p.target, VK_PIPELINE_BIND_POINT_GRAPHICS, p.layout, 0, 1, &set, 0, nullptr);
        const ImVec2 pos = p.drawData->DisplayPos;
        const ImVec2 size = p.drawData->DisplaySize;
        float transform[4];
        // Maps Dear ImGui's display rectangle to clip space −1..1. With DisplayPos (0,0) and
        // DisplaySize (480,320) the scale is (0.00417, 0.00625) and the translate is (−1, −1), so
        // x = 480 lands on 1.
        transform[0] = 2.0f / size.x;
        transform[1] = 2.0f / size.y;
        transform[2] = -1.0f - pos.x * transform[0];
        transform[3] = -1.0f - pos.y * transform[1];
        vkCmdPushConstants(p.target, p.layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(transform), transform);
    }

    // The set handle travels as the callback's user data, and BindTextureCallback casts it back.
    void PushTexture(ImDrawList* drawList, VkDescriptorSet set)
    {
        drawList->AddCallback(BindTextureCallback, reinterpret_cast<void*>(set));
    }

    // Must follow the image draw. Without it, later widgets in the same draw list would be drawn
    // with the texture pipeline and set.
    void PopTexture(ImDrawList* drawList)
    {
        // The back end binds its own pipeline, font set, buffers and viewport again.
        drawList->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    }

    // A null set still reserves `size` with Dummy, so the layout stays the same as if the image
    // were there.
    void DrawImage(VkDescriptorSet set, const ImVec2& size, const ImVec2& uv0, const ImVec2& uv1, const ImVec4& tint)
    {
        if (!set)
        {
            ImGui::Dummy(size);
            return;
        }
        // The same draw list ImGui::Image appends to. The callback, the image quad and the reset
        // therefore land there in this order.
        ImDrawList* drawList = ImGui::GetWindowDrawList();
        PushTexture(drawList, set);
        ImGui::Image(textureId(set), size, uv0, uv1, tint);
        PopTexture(drawList);
    }

    void DrawImage(const Image& image, const ImVec2& size, const ImVec2& uv0, const ImVec2& uv1, const ImVec4& tint)
    {
        DrawImage(image.GetDescriptorSet(), size, uv0, uv1, tint);
    }

    // An empty image adds nothing at all: unlike DrawImage, there is no layout to hold space for.
    void AddImage(ImDrawList* drawList, const Image& image, const ImVec2& pMin, const ImVec2& pMax, const ImVec2& uv0,
                  const ImVec2& uv1, ImU32 colour)
    {
        VkDescriptorSet set = image.GetDescriptorSet();
        if (!set)
            return;
        PushTexture(drawList, set);
        drawList->AddImage(textureId(set), pMin, pMax, uv0, uv1, colour);
        PopTexture(drawList);
    }
}
