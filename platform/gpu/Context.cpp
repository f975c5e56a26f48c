// The immediate context: state setting, draw-time application of the state to GL, and
// resource access (map, update, copy, mips, clear).
//
// Index: [SECTION] State, [SECTION] Drawing, [SECTION] Resource access
#include "gpu/Context.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "gpu/Internal.h"

namespace lumora::gpu {

namespace {

GLenum BlendFactor(Blend b) {
    switch (b) {
        case Blend::Zero:
            return GL_ZERO;
        case Blend::One:
            return GL_ONE;
        case Blend::SrcColor:
            return GL_SRC_COLOR;
        case Blend::InvSrcColor:
            return GL_ONE_MINUS_SRC_COLOR;
        case Blend::SrcAlpha:
            return GL_SRC_ALPHA;
        case Blend::InvSrcAlpha:
            return GL_ONE_MINUS_SRC_ALPHA;
        case Blend::DestAlpha:
            return GL_DST_ALPHA;
        case Blend::InvDestAlpha:
            return GL_ONE_MINUS_DST_ALPHA;
        case Blend::DestColor:
            return GL_DST_COLOR;
        case Blend::InvDestColor:
            return GL_ONE_MINUS_DST_COLOR;
        case Blend::SrcAlphaSat:
            return GL_SRC_ALPHA_SATURATE;
        case Blend::BlendFactor:
            return GL_CONSTANT_COLOR;
        case Blend::InvBlendFactor:
            return GL_ONE_MINUS_CONSTANT_COLOR;
    }
    return GL_ONE;
}

GLenum BlendEquation(BlendOp op) {
    switch (op) {
        case BlendOp::Subtract:
            return GL_FUNC_SUBTRACT;
        case BlendOp::RevSubtract:
            return GL_FUNC_REVERSE_SUBTRACT;
        case BlendOp::Min:
            return GL_MIN;
        case BlendOp::Max:
            return GL_MAX;
        default:
            return GL_FUNC_ADD;
    }
}

GLenum Mode(PrimitiveTopology t) {
    switch (t) {
        case PrimitiveTopology::PointList:
            return GL_POINTS;
        case PrimitiveTopology::LineList:
            return GL_LINES;
        case PrimitiveTopology::LineStrip:
            return GL_LINE_STRIP;
        case PrimitiveTopology::TriangleStrip:
            return GL_TRIANGLE_STRIP;
        default:
            return GL_TRIANGLES;
    }
}

struct AttributeFormat {
    GLint components;
    GLenum type;
    GLboolean normalized;
    bool integer;
};

AttributeFormat Attribute(Format f) {
    switch (f) {
        case Format::R32G32B32A32_Float:
            return {4, GL_FLOAT, GL_FALSE, false};
        case Format::R32G32B32_Float:
            return {3, GL_FLOAT, GL_FALSE, false};
        case Format::R32G32_Float:
            return {2, GL_FLOAT, GL_FALSE, false};
        case Format::R8G8B8A8_Unorm:
            return {4, GL_UNSIGNED_BYTE, GL_TRUE, false};
        case Format::R32_Uint:
            return {1, GL_UNSIGNED_INT, GL_FALSE, true};
        default:
            return {1, GL_FLOAT, GL_FALSE, false};
    }
}

template <class T, size_t N>
void SetSlots(std::array<std::shared_ptr<T>, N>& slots, uint32_t start, uint32_t count,
              const std::shared_ptr<T>* items) {
    for (uint32_t i = 0; i < count && start + i < N; ++i)
        slots[start + i] = items ? items[i] : nullptr;
}

}  // namespace

// [SECTION] State
Context::Context(std::shared_ptr<detail::DeviceCore> core) : core_(std::move(core)) {
    // Core profile draws need a vertex array object, also for draws without vertex buffers.
    GLuint names[2] = {};
    glGenVertexArrays(1, names);
    vao_ = names[0];
    glBindVertexArray(vao_);
    glGenFramebuffers(2, names);
    readFbo_ = names[0];
    drawFbo_ = names[1];
}

Context::~Context() {
    if (core_->BindForCleanup()) {
        GLuint v = vao_;
        glDeleteVertexArrays(1, &v);
        GLuint f[2] = {readFbo_, drawFbo_};
        glDeleteFramebuffers(2, f);
    }
}

void Context::ClearState() {
    target_.reset();
    blend_.reset();
    std::fill(std::begin(blendFactor_), std::end(blendFactor_), 1.0f);
    depth_.reset();
    raster_.reset();
    hasViewport_ = false;
    scissor_ = {};
    layout_.reset();
    topology_ = PrimitiveTopology::Undefined;
    vertexBuffers_ = {};
    strides_ = {};
    offsets_ = {};
    indexBuffer_.reset();
    indexFormat_ = Format::Unknown;
    indexOffset_ = 0;
    vs_.reset();
    ps_.reset();
    vsConstants_ = {};
    psConstants_ = {};
    psViews_ = {};
    psSamplers_ = {};
    inputDirty_ = true;
}

void Context::Flush() {
    if (Succeeded(core_->Bind())) glFlush();
}

void Context::OMSetRenderTargets(uint32_t count, const std::shared_ptr<RenderTargetView>* views) {
    // One target at a time: the canvas and the interface renderer never bind more.
    target_ = count > 0 && views ? views[0] : nullptr;
}

void Context::OMSetBlendState(const std::shared_ptr<BlendState>& state, const float factor[4],
                              uint32_t) {
    blend_ = state;
    for (int i = 0; i < 4; ++i)
        blendFactor_[i] = factor ? factor[i] : 1.0f;
}

void Context::OMSetDepthStencilState(const std::shared_ptr<DepthStencilState>& state, uint32_t) {
    depth_ = state;
}

void Context::RSSetState(const std::shared_ptr<RasterizerState>& state) {
    raster_ = state;
}

void Context::RSSetViewports(uint32_t count, const Viewport* viewports) {
    hasViewport_ = count > 0 && viewports;
    if (hasViewport_) viewport_ = viewports[0];
}

void Context::RSSetScissorRects(uint32_t count, const Rect* rects) {
    scissor_ = count > 0 && rects ? rects[0] : Rect{};
}

void Context::IASetInputLayout(const std::shared_ptr<InputLayout>& layout) {
    if (layout != layout_) inputDirty_ = true;
    layout_ = layout;
}

void Context::IASetPrimitiveTopology(PrimitiveTopology topology) {
    topology_ = topology;
}

void Context::IASetVertexBuffers(uint32_t startSlot, uint32_t count,
                                 const std::shared_ptr<Buffer>* buffers, const uint32_t* strides,
                                 const uint32_t* offsets) {
    for (uint32_t i = 0; i < count && startSlot + i < vertexBuffers_.size(); ++i) {
        vertexBuffers_[startSlot + i] = buffers ? buffers[i] : nullptr;
        strides_[startSlot + i] = strides ? strides[i] : 0;
        offsets_[startSlot + i] = offsets ? offsets[i] : 0;
    }
    inputDirty_ = true;
}

void Context::IASetIndexBuffer(const std::shared_ptr<Buffer>& buffer, Format format,
                               uint32_t offset) {
    indexBuffer_ = buffer;
    indexFormat_ = format;
    indexOffset_ = offset;
    inputDirty_ = true;
}

void Context::VSSetShader(const std::shared_ptr<VertexShader>& shader) {
    vs_ = shader && shader->vertex_ ? shader : nullptr;
}

void Context::PSSetShader(const std::shared_ptr<PixelShader>& shader) {
    ps_ = shader && !shader->vertex_ ? shader : nullptr;
}

void Context::VSSetConstantBuffers(uint32_t startSlot, uint32_t count,
                                   const std::shared_ptr<Buffer>* buffers) {
    SetSlots(vsConstants_, startSlot, count, buffers);
}

void Context::PSSetConstantBuffers(uint32_t startSlot, uint32_t count,
                                   const std::shared_ptr<Buffer>* buffers) {
    SetSlots(psConstants_, startSlot, count, buffers);
}

void Context::PSSetShaderResources(uint32_t startSlot, uint32_t count,
                                   const std::shared_ptr<ShaderResourceView>* views) {
    SetSlots(psViews_, startSlot, count, views);
}

void Context::PSSetSamplers(uint32_t startSlot, uint32_t count,
                            const std::shared_ptr<SamplerState>* samplers) {
    SetSlots(psSamplers_, startSlot, count, samplers);
}

void Context::ClearRenderTargetView(const std::shared_ptr<RenderTargetView>& view,
                                    const float color[4]) {
    if (!view || !color || Failed(core_->Bind())) return;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, view->framebuffer_);
    // Direct3D clears ignore the scissor and the write mask; an sRGB view encodes the colour.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (view->desc_.Format == Format::R8G8B8A8_Unorm_Srgb)
        glEnable(GL_FRAMEBUFFER_SRGB);
    else
        glDisable(GL_FRAMEBUFFER_SRGB);
    glClearBufferfv(GL_COLOR, 0, color);
}

// [SECTION] Drawing
HRESULT Context::Apply(bool indexed) {
    HRESULT hr = core_->Bind();
    if (Failed(hr)) return hr;
    if (!vs_ || !ps_ || !target_) return S_FALSE;  // nothing to draw with or into
    if (indexed && (!indexBuffer_ || !indexBuffer_->name_)) return S_FALSE;

    // Program: linked at the pair's first draw and kept until either shader goes.
    const auto key = std::make_pair(vs_->serial_, ps_->serial_);
    auto found = core_->programs.find(key);
    if (found == core_->programs.end()) {
        GLuint p = glCreateProgram();
        glAttachShader(p, vs_->name_);
        glAttachShader(p, ps_->name_);
        glLinkProgram(p);
        GLint ok = GL_FALSE;
        glGetProgramiv(p, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            GLint length = 0;
            glGetProgramiv(p, GL_INFO_LOG_LENGTH, &length);
            std::string info(static_cast<size_t>(std::max(length, 1)), '\0');
            glGetProgramInfoLog(p, length, nullptr, info.data());
            info.resize(std::strlen(info.c_str()));
            lastLog_ = info;
            glDeleteProgram(p);
            return E_FAIL;
        }
        // Vertex and pixel constant buffers have their own slots in Direct3D but share GL's
        // binding points: a block the vertex stage reads takes point n, one only the pixel
        // stage reads point kSlots + n.
        GLint blocks = 0;
        glGetProgramiv(p, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
        for (GLint b = 0; b < blocks; ++b) {
            GLint binding = 0, byVertex = 0;
            glGetActiveUniformBlockiv(p, static_cast<GLuint>(b), GL_UNIFORM_BLOCK_BINDING,
                                      &binding);
            glGetActiveUniformBlockiv(p, static_cast<GLuint>(b),
                                      GL_UNIFORM_BLOCK_REFERENCED_BY_VERTEX_SHADER, &byVertex);
            if (binding >= 0 && binding < static_cast<GLint>(kSlots))
                glUniformBlockBinding(p, static_cast<GLuint>(b),
                                      static_cast<GLuint>(byVertex ? binding : kSlots + binding));
        }
        found = core_->programs.emplace(key, detail::DeviceCore::Program{p, {}}).first;
        inputDirty_ = true;
    }
    detail::DeviceCore::Program& program = found->second;
    glUseProgram(program.name);

    // Output: the target, its encoding, viewport and rasteriser state.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target_->framebuffer_);
    if (target_->desc_.Format == Format::R8G8B8A8_Unorm_Srgb)
        glEnable(GL_FRAMEBUFFER_SRGB);
    else
        glDisable(GL_FRAMEBUFFER_SRGB);
    Viewport vp =
        hasViewport_
            ? viewport_
            : Viewport{
                  0, 0, static_cast<float>(target_->width_), static_cast<float>(target_->height_),
                  0, 1};
    glViewport(
        static_cast<GLint>(std::lround(vp.TopLeftX)), static_cast<GLint>(std::lround(vp.TopLeftY)),
        static_cast<GLsizei>(std::lround(vp.Width)), static_cast<GLsizei>(std::lround(vp.Height)));
    glDepthRange(vp.MinDepth, vp.MaxDepth);
    const RasterizerDesc rs = raster_ ? raster_->desc_ : RasterizerDesc{};
    if (rs.CullMode == CullMode::CullNone) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(rs.CullMode == CullMode::Front ? GL_FRONT : GL_BACK);
    }
    // Negating y in every vertex shader mirrors the winding: Direct3D's clockwise front faces
    // are counter-clockwise ones in GL's window space.
    glFrontFace(rs.FrontCounterClockwise ? GL_CW : GL_CCW);
    glPolygonMode(GL_FRONT_AND_BACK, rs.FillMode == FillMode::Wireframe ? GL_LINE : GL_FILL);
    if (rs.DepthClipEnable)
        glDisable(GL_DEPTH_CLAMP);
    else
        glEnable(GL_DEPTH_CLAMP);
    if (rs.ScissorEnable) {
        // Row 0 of a target is its top, so Direct3D's rectangle needs no flip.
        glEnable(GL_SCISSOR_TEST);
        glScissor(scissor_.left, scissor_.top, std::max(0, scissor_.right - scissor_.left),
                  std::max(0, scissor_.bottom - scissor_.top));
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
    glDisable(GL_DEPTH_TEST);
    const RenderTargetBlendDesc bd =
        blend_ ? blend_->desc_.RenderTarget[0] : RenderTargetBlendDesc{};
    if (bd.BlendEnable) {
        glEnable(GL_BLEND);
        glBlendFuncSeparate(BlendFactor(bd.SrcBlend), BlendFactor(bd.DestBlend),
                            BlendFactor(bd.SrcBlendAlpha), BlendFactor(bd.DestBlendAlpha));
        glBlendEquationSeparate(BlendEquation(bd.BlendOp), BlendEquation(bd.BlendOpAlpha));
        glBlendColor(blendFactor_[0], blendFactor_[1], blendFactor_[2], blendFactor_[3]);
    } else {
        glDisable(GL_BLEND);
    }
    const uint8_t m = bd.RenderTargetWriteMask;
    glColorMask(m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);

    // Constant buffers, textures and samplers.
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (vsConstants_[i] && vsConstants_[i]->name_)
            glBindBufferBase(GL_UNIFORM_BUFFER, i, vsConstants_[i]->name_);
        if (psConstants_[i] && psConstants_[i]->name_)
            glBindBufferBase(GL_UNIFORM_BUFFER, kSlots + i, psConstants_[i]->name_);
    }
    for (uint32_t unit = 0; unit < kSlots; ++unit) {
        const auto& view = psViews_[unit];
        const auto& sampler = psSamplers_[unit];
        if (!view || !view->texture_->name_) {
            // Units no draw used since they were emptied stay as they are.
            if (boundUnits_ & (1u << unit)) {
                glActiveTexture(GL_TEXTURE0 + unit);
                glBindTexture(GL_TEXTURE_2D, 0);
                glBindSampler(unit, 0);
                boundUnits_ &= ~(1u << unit);
            }
            continue;
        }
        glActiveTexture(GL_TEXTURE0 + unit);
        boundUnits_ |= 1u << unit;
        Texture2D& t = *view->texture_;
        glBindTexture(GL_TEXTURE_2D, t.name_);
        const int32_t base = static_cast<int32_t>(view->desc_.MostDetailedMip);
        const int32_t top = base + static_cast<int32_t>(view->desc_.MipLevels) - 1;
        if (t.baseLevel_ != base) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, base);
        if (t.maxLevel_ != top) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, top);
        t.baseLevel_ = base;
        t.maxLevel_ = top;
        glBindSampler(unit, sampler ? sampler->name_ : 0);
        if (t.srgbStorage_) {
            // The UNORM view of sRGB storage reads the stored bytes. sRGB decoding is sampler
            // state: a bound sampler's setting wins over the texture's.
            const int32_t decode = view->desc_.Format == Format::R8G8B8A8_Unorm_Srgb ? 1 : 0;
            const GLint value = decode ? GL_DECODE_EXT : GL_SKIP_DECODE_EXT;
            if (sampler) {
                if (sampler->decode_ != decode)
                    glSamplerParameteri(sampler->name_, GL_TEXTURE_SRGB_DECODE_EXT, value);
                sampler->decode_ = decode;
            } else {
                if (t.decode_ != decode)
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT, value);
                t.decode_ = decode;
            }
        }
    }

    // Vertex input, set up again only when buffers, layout or program changed.
    glBindVertexArray(vao_);
    if (inputDirty_ || lastProgram_ != key) {
        uint32_t enabled = 0;
        if (layout_) {
            auto& locations = program.layoutLocations[layout_->serial_];
            if (locations.empty()) {
                for (const auto& e : layout_->elements_)
                    locations.push_back(glGetAttribLocation(program.name, e.attribute.c_str()));
            }
            for (size_t i = 0; i < layout_->elements_.size(); ++i) {
                const auto& e = layout_->elements_[i];
                const GLint loc = locations[i];
                const auto& vb = vertexBuffers_[e.slot];
                if (loc < 0 || loc >= 32 || !vb || !vb->name_) continue;
                const AttributeFormat a = Attribute(e.format);
                glBindBuffer(GL_ARRAY_BUFFER, vb->name_);
                const auto offset = static_cast<uintptr_t>(offsets_[e.slot]) + e.offset;
                if (a.integer)
                    glVertexAttribIPointer(static_cast<GLuint>(loc), a.components, a.type,
                                           static_cast<GLsizei>(strides_[e.slot]),
                                           reinterpret_cast<const void*>(offset));
                else
                    glVertexAttribPointer(static_cast<GLuint>(loc), a.components, a.type,
                                          a.normalized, static_cast<GLsizei>(strides_[e.slot]),
                                          reinterpret_cast<const void*>(offset));
                glEnableVertexAttribArray(static_cast<GLuint>(loc));
                enabled |= 1u << loc;
            }
        }
        for (uint32_t loc = 0; loc < 32; ++loc)
            if ((enabledAttributes_ & (1u << loc)) && !(enabled & (1u << loc)))
                glDisableVertexAttribArray(loc);
        enabledAttributes_ = enabled;
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_ ? indexBuffer_->name_ : 0);
        inputDirty_ = false;
        lastProgram_ = key;
    }
    return S_OK;
}

HRESULT Context::Draw(uint32_t vertexCount, uint32_t startVertex) {
    HRESULT hr = Apply(false);
    if (hr != S_OK) return hr;
    glDrawArrays(Mode(topology_), static_cast<GLint>(startVertex),
                 static_cast<GLsizei>(vertexCount));
    return S_OK;
}

HRESULT Context::DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) {
    HRESULT hr = Apply(true);
    if (hr != S_OK) return hr;
    const bool wide = indexFormat_ == Format::R32_Uint;
    const uint64_t offset = indexOffset_ + uint64_t{startIndex} * (wide ? 4 : 2);
    glDrawElementsBaseVertex(Mode(topology_), static_cast<GLsizei>(indexCount),
                             wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)),
                             baseVertex);
    return S_OK;
}

// [SECTION] Resource access
void Context::BindTextureForEdit(Texture2D& t) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t.name_);
    boundUnits_ |= 1u;
}

HRESULT Context::Map(Resource& resource, uint32_t subresource, MapType type, uint32_t,
                     MappedSubresource* mapped) {
    if (!mapped) return E_INVALIDARG;
    *mapped = {};
    HRESULT l = core_->Lost();
    if (Failed(l)) return l;
    if (resource.mapped_ >= 0) return DXGI_ERROR_INVALID_CALL;
    const bool reads = type == MapType::Read || type == MapType::ReadWrite;
    const bool writes = type != MapType::Read;
    if (resource.Dimension() == ResourceDimension::Buffer) {
        auto& b = static_cast<Buffer&>(resource);
        if (subresource != 0) return E_INVALIDARG;
        if (b.desc_.Usage == Usage::Staging) {
            if ((reads && !(b.desc_.CPUAccessFlags & CPU_ACCESS_READ)) ||
                (writes && !(b.desc_.CPUAccessFlags & CPU_ACCESS_WRITE)) ||
                type == MapType::WriteDiscard || type == MapType::WriteNoOverwrite)
                return E_INVALIDARG;
        } else if (b.desc_.Usage != Usage::Dynamic ||
                   (type != MapType::WriteDiscard && type != MapType::WriteNoOverwrite)) {
            return E_INVALIDARG;
        }
        mapped->pData = b.cpu_.data();
        mapped->RowPitch = b.desc_.ByteWidth;
        mapped->DepthPitch = b.desc_.ByteWidth;
    } else {
        auto& t = static_cast<Texture2D&>(resource);
        if (subresource >= t.desc_.MipLevels) return E_INVALIDARG;
        if (t.desc_.Usage == Usage::Staging) {
            if ((reads && !(t.desc_.CPUAccessFlags & CPU_ACCESS_READ)) ||
                (writes && !(t.desc_.CPUAccessFlags & CPU_ACCESS_WRITE)) ||
                type == MapType::WriteDiscard || type == MapType::WriteNoOverwrite)
                return E_INVALIDARG;
        } else if (t.desc_.Usage != Usage::Dynamic || type != MapType::WriteDiscard) {
            return E_INVALIDARG;
        } else {
            try {
                t.cpu_.resize(1);
                t.cpu_[0].resize(detail::LevelBytes(t.desc_, 0));
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
        }
        mapped->pData = t.cpu_[subresource].data();
        mapped->RowPitch = detail::LevelWidth(t.desc_, subresource) * 4;
        mapped->DepthPitch = mapped->RowPitch * detail::LevelHeight(t.desc_, subresource);
    }
    resource.mapped_ = static_cast<int32_t>(subresource);
    resource.mapType_ = type;
    return S_OK;
}

void Context::Unmap(Resource& resource, uint32_t subresource) {
    if (resource.mapped_ != static_cast<int32_t>(subresource)) return;
    resource.mapped_ = -1;
    if (Failed(core_->Bind())) return;
    if (resource.Dimension() == ResourceDimension::Buffer) {
        auto& b = static_cast<Buffer&>(resource);
        if (b.desc_.Usage != Usage::Dynamic) return;
        glBindBuffer(GL_COPY_WRITE_BUFFER, b.name_);
        if (resource.mapType_ == MapType::WriteDiscard)
            // Fresh storage (orphaning): draws still queued read the old contents.
            glBufferData(GL_COPY_WRITE_BUFFER, b.desc_.ByteWidth, b.cpu_.data(), GL_DYNAMIC_DRAW);
        else
            glBufferSubData(GL_COPY_WRITE_BUFFER, 0, b.desc_.ByteWidth, b.cpu_.data());
    } else {
        auto& t = static_cast<Texture2D&>(resource);
        if (t.desc_.Usage != Usage::Dynamic) return;
        BindTextureForEdit(t);
        detail::UploadRegion(0, 0, 0, t.desc_.Width, t.desc_.Height, t.cpu_[0].data(),
                             t.desc_.Width * 4);
    }
}

HRESULT Context::UpdateSubresource(Resource& resource, uint32_t subresource, const Box* box,
                                   const void* src, uint32_t rowPitch, uint32_t, size_t srcBytes) {
    HRESULT hr = core_->Bind();
    if (Failed(hr)) return hr;
    if (!src) return E_INVALIDARG;
    if (resource.Dimension() == ResourceDimension::Buffer) {
        auto& b = static_cast<Buffer&>(resource);
        if (b.desc_.Usage != Usage::Default || subresource != 0) return E_INVALIDARG;
        uint32_t left = 0, right = b.desc_.ByteWidth;
        if (box) {
            left = box->left;
            right = box->right;
        }
        if (left >= right || right > b.desc_.ByteWidth || srcBytes < right - left)
            return E_INVALIDARG;
        glBindBuffer(GL_COPY_WRITE_BUFFER, b.name_);
        glBufferSubData(GL_COPY_WRITE_BUFFER, left, right - left, src);
        return detail::TakeGlError();
    }
    auto& t = static_cast<Texture2D&>(resource);
    if (t.desc_.Usage != Usage::Default || subresource >= t.desc_.MipLevels) return E_INVALIDARG;
    const uint32_t lw = detail::LevelWidth(t.desc_, subresource);
    const uint32_t lh = detail::LevelHeight(t.desc_, subresource);
    uint32_t x = 0, y = 0, w = lw, h = lh;
    if (box) {
        if (box->left >= box->right || box->top >= box->bottom || box->right > lw ||
            box->bottom > lh)
            return E_INVALIDARG;
        x = box->left;
        y = box->top;
        w = box->right - box->left;
        h = box->bottom - box->top;
    }
    const uint64_t rowBytes = uint64_t{w} * 4;
    if (rowPitch < rowBytes || srcBytes < uint64_t{rowPitch} * (h - 1) + rowBytes)
        return E_INVALIDARG;
    BindTextureForEdit(t);
    detail::UploadRegion(subresource, x, y, w, h, static_cast<const uint8_t*>(src), rowPitch);
    return detail::TakeGlError();
}

HRESULT Context::CopyResource(Resource& dst, Resource& src) {
    HRESULT hr = core_->Bind();
    if (Failed(hr)) return hr;
    if (&dst == &src || dst.Dimension() != src.Dimension()) return E_INVALIDARG;
    if (dst.Dimension() == ResourceDimension::Buffer) {
        auto& d = static_cast<Buffer&>(dst);
        auto& s = static_cast<Buffer&>(src);
        if (d.desc_.ByteWidth != s.desc_.ByteWidth || d.desc_.Usage == Usage::Immutable)
            return E_INVALIDARG;
        const GLsizeiptr n = d.desc_.ByteWidth;
        const bool dCpu = d.desc_.Usage == Usage::Staging, sCpu = s.desc_.Usage == Usage::Staging;
        if (dCpu && sCpu) {
            std::memcpy(d.cpu_.data(), s.cpu_.data(), static_cast<size_t>(n));
        } else if (dCpu) {
            glBindBuffer(GL_COPY_READ_BUFFER, s.name_);
            glGetBufferSubData(GL_COPY_READ_BUFFER, 0, n, d.cpu_.data());
        } else if (sCpu) {
            glBindBuffer(GL_COPY_WRITE_BUFFER, d.name_);
            glBufferSubData(GL_COPY_WRITE_BUFFER, 0, n, s.cpu_.data());
        } else {
            glBindBuffer(GL_COPY_READ_BUFFER, s.name_);
            glBindBuffer(GL_COPY_WRITE_BUFFER, d.name_);
            glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, n);
        }
        return detail::TakeGlError();
    }
    auto& d = static_cast<Texture2D&>(dst);
    auto& s = static_cast<Texture2D&>(src);
    if (d.desc_.Width != s.desc_.Width || d.desc_.Height != s.desc_.Height ||
        d.desc_.MipLevels != s.desc_.MipLevels || d.desc_.Usage == Usage::Immutable)
        return E_INVALIDARG;
    const bool dCpu = d.desc_.Usage == Usage::Staging, sCpu = s.desc_.Usage == Usage::Staging;
    for (uint32_t l = 0; l < d.desc_.MipLevels; ++l) {
        const uint32_t w = detail::LevelWidth(d.desc_, l), h = detail::LevelHeight(d.desc_, l);
        if (dCpu && sCpu) {
            std::memcpy(d.cpu_[l].data(), s.cpu_[l].data(), d.cpu_[l].size());
        } else if (dCpu) {
            // The stored bytes, whatever the format: GetTexImage does not decode sRGB.
            BindTextureForEdit(s);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            glGetTexImage(GL_TEXTURE_2D, static_cast<GLint>(l), GL_RGBA, GL_UNSIGNED_BYTE,
                          d.cpu_[l].data());
        } else if (sCpu) {
            BindTextureForEdit(d);
            detail::UploadRegion(l, 0, 0, w, h, s.cpu_[l].data(), w * 4);
        } else {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   s.name_, static_cast<GLint>(l));
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo_);
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   d.name_, static_cast<GLint>(l));
            glDisable(GL_SCISSOR_TEST);
            glDisable(GL_FRAMEBUFFER_SRGB);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glBlitFramebuffer(0, 0, static_cast<GLint>(w), static_cast<GLint>(h), 0, 0,
                              static_cast<GLint>(w), static_cast<GLint>(h), GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
        }
    }
    return detail::TakeGlError();
}

void Context::GenerateMips(const std::shared_ptr<ShaderResourceView>& view) {
    if (!view || Failed(core_->Bind())) return;
    Texture2D& t = *view->texture_;
    if (!(t.desc_.MiscFlags & RESOURCE_MISC_GENERATE_MIPS) || !t.name_) return;
    BindTextureForEdit(t);
    const auto base = static_cast<int32_t>(view->desc_.MostDetailedMip);
    const auto top = base + static_cast<int32_t>(view->desc_.MipLevels) - 1;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, base);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, top);
    t.baseLevel_ = base;
    t.maxLevel_ = top;
    if (t.srgbStorage_) {
        // Averaging happens in linear light only while the texture decodes sRGB.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT, GL_DECODE_EXT);
        t.decode_ = 1;
    }
    glGenerateMipmap(GL_TEXTURE_2D);
}

}  // namespace lumora::gpu
