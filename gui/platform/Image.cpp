/*
 * Creates, fills and frees the Vulkan objects behind a GUI::Image texture. Allocate builds an
 * optimal-tiled image in device-local memory, with a view, a linear clamp-to-edge sampler and a
 * descriptor set. Upload sends pixels through a host-visible staging buffer, made on first use,
 * and a one-shot command buffer that leaves the image in shader-read layout. Release hands every
 * handle to DeferRelease and clears the members, so Resize and the destructor never destroy
 * objects directly. m_Uploaded links uploads to frames: once it is set, the next Upload first
 * waits for the queue to go idle.
 */
#include "gui/platform/Image.h"

#include "gui/platform/Renderer.h"
#include "gui/platform/TextureDraw.h"

#include <cstring>

namespace GUI
{
    namespace
    {
        // RGBA8 is the only enumerator; any other value falls out of the switch to
        // VK_FORMAT_UNDEFINED.
        VkFormat vulkanFormat(ImageFormat format)
        {
            switch (format)
            {
            case ImageFormat::RGBA8:
                return VK_FORMAT_R8G8B8A8_UNORM;
            }
            return VK_FORMAT_UNDEFINED;
        }

        // A barrier over one mip level and one layer of the colour aspect, with no queue-family
        // transfer; base level and base layer stay 0 from value-initialisation.
        VkImageMemoryBarrier layoutBarrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                                           VkAccessFlags dstAccess)
        {
            VkImageMemoryBarrier barrier{};
            barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
            barrier.srcAccessMask = srcAccess;
            barrier.dstAccessMask = dstAccess;
            barrier.oldLayout = from;
            barrier.newLayout = to;
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = image;
            barrier.subresourceRange.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
            barrier.subresourceRange.levelCount = 1;
            barrier.subresourceRange.layerCount = 1;
            return barrier;
        }
    }

    // Type i is matched against bit i of typeBits, and the i < 32 bound keeps the shift inside the
    // 32-bit mask. Example: with typeBits 0b0110, type 1 lacking a property and type 2 having all
    // of them, the result is 2.
    uint32_t FindMemoryType(const VkPhysicalDeviceMemoryProperties& memory, VkMemoryPropertyFlags properties,
                            uint32_t typeBits)
    {
        for (uint32_t i = 0; i < memory.memoryTypeCount && i < 32; ++i)
            if ((memory.memoryTypes[i].propertyFlags & properties) == properties && (typeBits & (1u << i)))
                return i;
        return UINT32_MAX;
    }

    // Queries the physical device's memory properties again on every call.
    uint32_t FindMemoryType(VkMemoryPropertyFlags properties, uint32_t typeBits)
    {
        VkPhysicalDeviceMemoryProperties memory{};
        vkGetPhysicalDeviceMemoryProperties(GetVkPhysicalDevice(), &memory);
        return FindMemoryType(memory, properties, typeBits);
    }

    Image::Image(uint32_t width, uint32_t height, ImageFormat format, const void* pixels)
        : m_Width(width), m_Height(height), m_Format(format)
    {
        // Allocate must come first, because Upload returns without doing anything while no image
        // exists.
        Allocate();
        if (pixels)
            Upload(pixels);
    }

    Image::~Image()
    {
        Release();
    }

    void Image::Allocate()
    {
        // Vulkan has no empty extent: an empty texture has no objects at all.
        if (m_Width == 0 || m_Height == 0)
            return;
        VkDevice device = GetVkDevice();
        const VkFormat format = vulkanFormat(m_Format);

        VkImageCreateInfo imageInfo{};

        imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        imageInfo.imageType = VK_IMAGE_TYPE_2D;
        imageInfo.format = format;
        imageInfo.extent = {m_Width, m_Height, 1};
        imageInfo.mipLevels = 1;
        imageInfo.arrayLayers = 1;
        imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
        // With optimal tiling the CPU never writes the image itself; pixels arrive only through
        // Upload's staging copy.
        imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
        // Transfer destination for Upload's copy and sampled for drawing, the only two uses the
        // image allows.
        imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        CheckVkResult(vkCreateImage(device, &imageInfo, nullptr, &m_Image));

        VkMemoryRequirements requirements{};
        vkGetImageMemoryRequirements(device, m_Image, &requirements);
        VkMemoryAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocateInfo.allocationSize = requirements.size;
        // Device-local memory need not be host-visible, which is why pixels go through a separate
        // staging buffer.
        allocateInfo.memoryTypeIndex = FindMemoryType(VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, requirements.memoryTypeBits);
        CheckVkResult(vkAllocateMemory(device, &allocateInfo, nullptr, &m_Memory));
        CheckVkResult(vkBindImageMemory(device, m_Image, m_Memory, 0));

        VkImageViewCreateInfo viewInfo{};

        viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        viewInfo.image = m_Image;
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = format;
        viewInfo.subresourceRange.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        viewInfo.subresourceRange.levelCount = 1;
        viewInfo.subresourceRange.layerCount = 1;
        CheckVkResult(vkCreateImageView(device, &viewInfo, nullptr, &m_View));

        VkSamplerCreateInfo samplerInfo{};

        samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        samplerInfo.magFilter = VK_FILTER_LINEAR;
        samplerInfo.minFilter = VK_FILTER_LINEAR;
        samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
        samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        samplerInfo.mipLodBias = 0.0f;
        samplerInfo.anisotropyEnable = VK_FALSE;
        samplerInfo.maxAnisotropy = 1.0f;
        samplerInfo.compareEnable = VK_FALSE;
        samplerInfo.compareOp = VK_COMPARE_OP_NEVER;
        // With a single mip level, this wide LOD range clamps nothing.
        samplerInfo.minLod = -1000.0f;
        samplerInfo.maxLod = 1000.0f;
        samplerInfo.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
        samplerInfo.unnormalizedCoordinates = VK_FALSE;
        CheckVkResult(vkCreateSampler(device, &samplerInfo, nullptr, &m_Sampler));

        // Its handle doubles as the ImTextureID that GetTextureID returns.
        m_DescriptorSet = AllocateTextureSet(m_Sampler, m_View);
        // A fresh image holds no pixels any frame has sampled, so the first upload does not wait.
        m_Uploaded = false;
    }

    void Image::Upload(const void* pixels)
    {
        if (!m_Image || !pixels)
            return;
        VkDevice device = GetVkDevice();
        // Four bytes a pixel for RGBA8. Widening to VkDeviceSize before multiplying keeps large
        // sizes from overflowing 32 bits: 40000 x 40000 x 4 is 6.4e9.
        const VkDeviceSize size = VkDeviceSize(m_Width) * m_Height * 4;

        // Frames still in flight may sample the old pixels; the copy must not overtake them.
        if (m_Uploaded)
            WaitQueueIdle();

        // Made once for the current size. Resize goes through Release, which frees the buffer, so
        // the next upload builds one that fits the new size.
        if (!m_StagingBuffer)
        {
            VkBufferCreateInfo bufferInfo{};
            bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
            bufferInfo.size = size;
            bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
            bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
            CheckVkResult(vkCreateBuffer(device, &bufferInfo, nullptr, &m_StagingBuffer));
            VkMemoryRequirements requirements{};
            vkGetBufferMemoryRequirements(device, m_StagingBuffer, &requirements);
            // The requirement size can be larger than the pixel data; the whole of it is mapped
            // and flushed.
            m_StagingSize = requirements.size;
            VkMemoryAllocateInfo allocateInfo{};
            allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocateInfo.allocationSize = m_StagingSize;
            allocateInfo.memoryTypeIndex =
                FindMemoryType(VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, requirements.memoryTypeBits);
            CheckVkResult(vkAllocateMemory(device, &allocateInfo, nullptr, &m_StagingMemory));
            CheckVkResult(vkBindBufferMemory(device, m_StagingBuffer, m_StagingMemory, 0));
        }

        void* mapped = nullptr;
        CheckVkResult(vkMapMemory(device, m_StagingMemory, 0, m_StagingSize, 0, &mapped));
        std::memcpy(mapped, pixels, static_cast<size_t>(size));
        // The memory need not be coherent: the flush makes the write visible.
        VkMappedMemoryRange range{};
        range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
        range.memory = m_StagingMemory;
        range.offset = 0;
        range.size = m_StagingSize;
        CheckVkResult(vkFlushMappedMemoryRanges(device, 1, &range));
        vkUnmapMemory(device, m_StagingMemory);

        VkCommandBuffer commandBuffer = BeginSingleTimeCommands();
        // Old layout UNDEFINED lets the driver drop the previous contents, which is harmless
        // because the copy overwrites every pixel. The source access mask is 0 because the host
        // write is covered by the flush.
        const VkImageMemoryBarrier toTransfer = layoutBarrier(m_Image, VK_IMAGE_LAYOUT_UNDEFINED,
                                                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                                              VK_ACCESS_TRANSFER_WRITE_BIT);
        vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                             0, nullptr, 1, &toTransfer);
        // Zero bufferRowLength and bufferImageHeight mean tightly packed rows of m_Width pixels,
        // starting at offset 0.
        VkBufferImageCopy region{};
        region.imageSubresource.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        region.imageSubresource.layerCount = 1;
        region.imageExtent = {m_Width, m_Height, 1};
        vkCmdCopyBufferToImage(commandBuffer, m_StagingBuffer, m_Image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &region);
        const VkImageMemoryBarrier toShader = layoutBarrier(m_Image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                                            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
        // The destination is the fragment-shader stage, where drawing samples the texture.
        vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &toShader);
        EndSingleTimeCommands(commandBuffer);
        // From now on, frames may sample these pixels, so the next Upload waits for the queue to
        // go idle first.
        m_Uploaded = true;
    }

    void Image::Resize(uint32_t width, uint32_t height)
    {
        // An unchanged size keeps the objects. An empty texture has no m_Image, so it is rebuilt
        // even at the same size, and Allocate leaves it empty again while a side is 0.
        if (m_Image && width == m_Width && height == m_Height)
            return;
        m_Width = width;
        m_Height = height;
        // The old handles go to DeferRelease before Allocate overwrites the members; m_Format
        // stays as it was.
        Release();
        Allocate();
    }

    void Image::Release()
    {
        // An empty or already released texture queues no deferred call.
        if (!m_Sampler && !m_View && !m_Image && !m_Memory && !m_StagingBuffer && !m_StagingMemory && !m_DescriptorSet)
            return;
        // The handles are captured by value, so the deferred call still frees them after the
        // members are cleared or the Image is destroyed. Some may be VK_NULL_HANDLE, such as the
        // staging pair before any upload.
        DeferRelease([device = GetVkDevice(), set = m_DescriptorSet, sampler = m_Sampler, view = m_View,
                      image = m_Image, memory = m_Memory, stagingBuffer = m_StagingBuffer,
                      stagingMemory = m_StagingMemory] {
            // Without a device at release time, the captured objects are left alone.
            if (!device)
                return;
            FreeTextureSet(set);
            vkDestroySampler(device, sampler, nullptr);
            vkDestroyImageView(device, view, nullptr);
            vkDestroyImage(device, image, nullptr);
            vkFreeMemory(device, memory, nullptr);
            vkDestroyBuffer(device, stagingBuffer, nullptr);
            vkFreeMemory(device, stagingMemory, nullptr);
        });
        // Cleared so that a later Release, such as the destructor's, does not hand these handles
        // over a second time.
        m_Sampler = VK_NULL_HANDLE;
        m_View = VK_NULL_HANDLE;
        m_Image = VK_NULL_HANDLE;
        m_Memory = VK_NULL_HANDLE;
        m_StagingBuffer = VK_NULL_HANDLE;
        m_StagingMemory = VK_NULL_HANDLE;
        m_DescriptorSet = VK_NULL_HANDLE;
        m_Uploaded = false;
    }
}
