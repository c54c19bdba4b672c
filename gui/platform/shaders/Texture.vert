#version 450
// Dear ImGui vertices in, clip space out: position scaled and moved by the push constants.

layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec2 inUV;
layout(location = 2) in vec4 inColour;

layout(push_constant) uniform Transform
{
    vec2 scale;
    vec2 translate;
} transform;

layout(location = 0) out vec4 outColour;
layout(location = 1) out vec2 outUV;

void main()
{
    outColour = inColour;
    outUV = inUV;
    gl_Position = vec4(inPosition * transform.scale + transform.translate, 0.0, 1.0);
}
