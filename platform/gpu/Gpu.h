// platform/gpu: the GPU layer, a thin stand-in for the part of Direct3D 11 and DXGI that the
// program draws with, on EGL and OpenGL 3.3 core (Mesa, through libepoxy).
//
// Offers:
//   gpu::Display    the process's EGL display (X11 when DISPLAY opens, else surfaceless)
//   gpu::Device     ID3D11Device: RGBA8 textures (UNORM, UNORM_SRGB, TYPELESS with both
//                   views), buffers of every usage, views, the four state kinds, GLSL shaders,
//                   input layouts, loss reporting and InjectLoss for tests
//   gpu::Context    ID3D11DeviceContext: state, draws (indexed with base vertex), map, update,
//                   copy, mips, clear
//   gpu::SwapChain  IDXGISwapChain1 on an X11 window id: back buffer, resize, present
// Results are the Direct3D/DXGI HRESULTs (GpuTypes.h).
//
// Conventions that differ from GL and keep Direct3D's: every render target has row 0 on top,
// vertex shaders' y is negated behind the caller's back, so viewports, scissors, gl_FragCoord
// and read-back all use Direct3D's top-left origin; only Present flips, onto the window.
//
// Limits: one render target at a time, no depth buffers, one array slice, one sample; through
// a UNORM view of TYPELESS storage, GenerateMips still averages in linear light.
#pragma once

#include "gpu/Context.h"
#include "gpu/Device.h"
#include "gpu/Display.h"
#include "gpu/GpuTypes.h"
#include "gpu/Resources.h"
#include "gpu/SwapChain.h"
