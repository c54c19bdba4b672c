#version 450
// The texture tinted by the vertex colour.

layout(set = 0, binding = 0) uniform sampler2D image;

layout(location = 0) in vec4 inColour;
layout(location = 1) in vec2 inUV;

layout(location = 0) out vec4 outColour;

void main()
{
    outColour = inColour * texture(image, inUV);
}
