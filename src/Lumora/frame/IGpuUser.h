// What holds objects of the shared GPU device (each viewer window; the self-test's doubles).
#pragma once

#include <memory>

namespace lumora {

class GpuDevice;

class IGpuUser {
public:
    virtual ~IGpuUser() = default;
    // Drops every object of the old device (textures, buffers, shaders, views, the surface).
    virtual void ReleaseGpu() = 0;
    // Makes them again on the new device, uploads what it shows and asks for a repaint.
    virtual void AttachGpu(const std::shared_ptr<GpuDevice>& device) = 0;
};

}  // namespace lumora
