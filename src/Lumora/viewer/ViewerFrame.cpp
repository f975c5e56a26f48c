// The viewer window's frame: one WM_PAINT draws the picture and the interface and presents,
// one window at a time through the application's frame scheduler; the capture of a frame into
// a PNG file; the duties after the first frame and after the hardware device was adopted; and
// the release and re-creation of every GPU object when the shared device changes.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <span>

#include "base/SettingsStore.h"
#include "browse/ImageSession.h"
#include "browse/ThumbnailTextures.h"
#include "canvas/CanvasOptions.h"
#include "canvas/GpuImage.h"
#include "canvas/ImageCanvas.h"
#include "common/Errors.h"
#include "common/FileWrite.h"
#include "export/PngWriter.h"
#include "frame/GpuDevice.h"
#include "frame/IAppHost.h"
#include "frame/WindowSurface.h"
#include "panels/CommandBox.h"
#include "panels/ExportPanel.h"
#include "startup/Startup.h"
#include "startup/StartupWork.h"
#include "ui/ImGuiRenderer.h"
#include "ui/UiKit.h"
#include "viewer/ViewerAppCommands.h"
#include "viewer/ViewerExport.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerInspection.h"
#include "viewer/ViewerLook.h"
#include "viewer/ViewerMessages.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool DeviceRemoved(SharedGpu& gpu) {
    const std::shared_ptr<GpuDevice>& device = gpu.Current();
    return device && device->IsRemoved();
}

std::string AdapterOf(SharedGpu& gpu) {
    const std::shared_ptr<GpuDevice>& device = gpu.Current();
    return device ? device->AdapterName() : std::string();
}

// Each release step ignores its own failure: the next one must still run, or a device move
// would leave objects of the old device behind.
template <class F>
void Quietly(F f) {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace

// [SECTION] Frame

void ViewerWindow::Paint() {
    if (!Surface || !Surface->Swapchain() || !Canvas || !Started) return;
    if (!App.Frames().Begin(this)) return;
    const int32_t generation = SurfaceGeneration;
    int32_t hr = 0;
    bool lost = false;
    try {
        hr = DrawFrame(*Surface);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!GpuDevice::IsLoss(error) && !DeviceRemoved(App.Gpu())) {
            App.EndFrame(*this);
            throw;
        }
        lost = true;
    }
    App.EndFrame(*this);
    if (lost || GpuDevice::IsLossCode(hr) || (hr < 0 && DeviceRemoved(App.Gpu()))) {
        App.RecoverGpu(generation);
        return;
    }
    if (hr < 0) throw ComError("Could not present the frame.", hr);
    AfterFrame();
}

int32_t ViewerWindow::DrawFrame(WindowSurface& surface) {
    ImGui::SetCurrentContext(Renderer->Context());
    UiKit::SetScale(Scale);
    const int64_t now = NowNs();
    const float dt = static_cast<float>(static_cast<double>(now - LastFrameTicks) / 1e9);
    LastFrameTicks = now;
    const bool first = Work && !Presented;

    const std::shared_ptr<gpu::Context>& context = surface.Device()->Context();
    const std::shared_ptr<gpu::RenderTargetView>& target = surface.Target();
    // No target after a failed resize: nothing can be drawn until the device moves.
    if (!target) return 0;
    context->OMSetRenderTargets(1, &target);
    const float black[4] = {0, 0, 0, 1};
    context->ClearRenderTargetView(target, black);
    if (first) Startup::Mark("paint");

    if (CurrentTexture && !Files->GridShown) {
        RectF rect = View.Layout(Viewport(), ImageSize());
        CheckFullResolution();
        rect.Y += BarHeight();
        const CanvasOptions options = Look->CanvasOptionsNow();
        // A pair (the save-as preview beside the picture, or the picture beside the pinned
        // one) shares one rectangle, split at the divider.
        GpuImage* left =
            Inspect->PreviewActive ? CurrentTexture.get() : Inspect->PinnedTexture.get();
        GpuImage* right =
            Inspect->PreviewActive ? Inspect->PreviewTexture.get() : CurrentTexture.get();
        if (left && right) {
            const float split = std::nearbyint(Inspect->Split * static_cast<float>(ClientWidth));
            CanvasOptions l = options, r = options;
            l.HasClip = r.HasClip = true;
            l.Clip = RectF{0, 0, split, static_cast<float>(ClientHeight)};
            r.Clip = RectF{split, 0, static_cast<float>(ClientWidth) - split,
                           static_cast<float>(ClientHeight)};
            Canvas->Draw(*left, rect, ClientWidth, ClientHeight, l);
            Canvas->Draw(*right, rect, ClientWidth, ClientHeight, r);
        } else {
            Canvas->Draw(*CurrentTexture, rect, ClientWidth, ClientHeight, options);
        }
    }
    if (first) Startup::Mark("canvas-drawn");
    if (Files->Textures) Files->Textures->SetFrame(Files->Textures->Frame() + 1);

    Renderer->Prepare(ClientWidth, ClientHeight, dt, [this] { DrawUi(); });
    Renderer->RenderPrepared(ClientWidth, ClientHeight);
    if (first) Startup::Mark("ui-drawn");

    if (ShotPath) {
        const std::string path = *ShotPath;
        ShotPath.reset();
        Capture(path);
    }
    if (Work && Options.Shot && !ShotTaken) {
        // With --exit-after-hardware the shot is the first frame on the hardware device.
        const std::shared_ptr<GpuDevice>& device = App.Gpu().Current();
        if (!Options.ExitAfterHardware || (device && device->IsHardware())) {
            ShotTaken = true;
            Capture(*Options.Shot);
        }
    }
    // The very first frame does not wait for the vertical blank.
    return surface.Swapchain()->Present(Presented ? 1 : 0, 0);
}

void ViewerWindow::Capture(const std::string& path) {
    std::shared_ptr<gpu::Texture2D> back;
    int32_t hr = Surface->Swapchain()->GetBuffer(0, &back);
    if (hr < 0) throw ComError("Could not read the back buffer.", hr);
    gpu::Texture2DDesc desc = back->Desc();
    desc.Usage = gpu::Usage::Staging;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = gpu::CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    const std::shared_ptr<GpuDevice>& device = Surface->Device();
    std::shared_ptr<gpu::Texture2D> staging;
    hr = device->D3dDevice()->CreateTexture2D(desc, nullptr, &staging);
    if (hr < 0) throw ComError("Could not make the capture texture.", hr);
    const std::shared_ptr<gpu::Context>& context = device->Context();
    hr = context->CopyResource(*staging, *back);
    if (hr < 0) throw ComError("Could not copy the back buffer.", hr);
    gpu::MappedSubresource mapped;
    hr = context->Map(*staging, 0, gpu::MapType::Read, 0, &mapped);
    if (hr < 0) throw ComError("Could not map the capture texture.", hr);
    std::vector<uint8_t> png;
    try {
        const size_t bytes = size_t{mapped.RowPitch} * desc.Height;
        png = PngWriter::Encode(
            static_cast<int32_t>(desc.Width), static_cast<int32_t>(desc.Height),
            std::span<const uint8_t>(static_cast<const uint8_t*>(mapped.pData), bytes),
            mapped.RowPitch);
    } catch (...) {
        context->Unmap(*staging, 0);
        throw;
    }
    context->Unmap(*staging, 0);
    try {
        // Through a temporary file: a reader never sees half a PNG.
        WriteFileReplacing(path,
                           std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    } catch (const std::exception& e) {
        // A folder that is missing or not writable is the user's to fix, not a crash.
        const std::string text = std::string("Could not write the screenshot: ") + e.what();
        std::fprintf(stderr, "Lumora: %s\n", text.c_str());
        ShowToast(text);
        // A --shot run says so in its exit code.
        if (Work && Options.Shot) App.MarkFailed();
    }
}

// [SECTION] After the frame

void ViewerWindow::AfterFrame() {
    if (!Presented) {
        Presented = true;
        if (Work) {
            Startup::Mark("presented");
            if (Options.ExitAfterFirstFrame) {
                // The run ends with this frame: nothing is started for frames that never come
                // (the hardware device, the neighbours, the full chain), so its figures are the
                // first frame's own.
                if (Options.BenchOut && !Options.ExitAfterHardware)
                    Startup::WriteBench(*Options.BenchOut, Startup::MillisecondsSinceProcessStart(),
                                        AdapterOf(App.Gpu()));
                win::PostMessage(Handle(), win::WM_CLOSE, 0, 0);
                return;
            }
            Work->StartHardware();
            if (Session) Session->PreloadNeighbours();
            if (CurrentTextureOneLevel && CurrentImage && Canvas) {
                // The first frame drew the picture from level 0; the next draws it from the
                // full chain.
                CurrentTexture.reset();
                CurrentTexture = Canvas->Upload(*CurrentImage);
            }
            CurrentTextureOneLevel = false;
        }
        SetWindowIcon();
        // Settings reset from a damaged file: said once, in the first window to show. A stored
        // error report is noticed by the next window (or start) instead of replacing it.
        if (const std::optional<std::string> reset = SettingsStore::TakeResetNotice())
            ShowToast(*reset);
        else
            AppCommands->NoticePendingReports();
        AppCommands->StartAutoUpdateCheck();
        if (Work) {
            if (Options.BenchOut && !Options.ExitAfterHardware)
                Startup::WriteBench(*Options.BenchOut, Startup::MillisecondsSinceProcessStart(),
                                    AdapterOf(App.Gpu()));
        }
        ExtraFrames = 1;
    }
    RunDeferred();
    Look->CopyProbeIfAsked();
    Files->UpdateThumbnailUse();
    if (Files->PendingStripMove != 0) {
        const int32_t move = Files->PendingStripMove;
        Files->PendingStripMove = 0;
        if (Session) Session->Move(move, false);
    }
    if (CommandBox) {
        if (const CommandRegistry::CommandPtr chosen = CommandBox->TakeChosen()) {
            CommandRegistry::Run(*chosen);
            Wake(1);
        }
    }
    if (ExtraFrames > 0) {
        --ExtraFrames;
        Invalidate();
    }
}

void ViewerWindow::OnHardwareAdopted() {
    if (!Work || HardwareSeen) return;
    Paint();
    HardwareSeen = true;
    Startup::Mark("hardware");
    if (Options.BenchOut)
        Startup::WriteBench(*Options.BenchOut, Startup::MillisecondsSinceProcessStart(),
                            AdapterOf(App.Gpu()));
    if (Options.ExitAfterHardware) win::PostMessage(Handle(), win::WM_CLOSE, 0, 0);
}

// [SECTION] Device changes

void ViewerWindow::ReleaseGpu() {
    Quietly([&] {
        if (CurrentTexture) CurrentTexture->Release();
        CurrentTexture.reset();
    });
    Quietly([&] {
        if (Inspect->PinnedTexture) Inspect->PinnedTexture->Release();
        Inspect->PinnedTexture.reset();
    });
    Quietly([&] {
        if (Inspect->PreviewTexture) Inspect->PreviewTexture->Release();
        Inspect->PreviewTexture.reset();
    });
    Quietly([&] {
        if (Canvas) Canvas->Release();
        Canvas.reset();
    });
    // The thumbnail textures went with the renderer's images: forgotten, not released twice.
    Quietly([&] {
        if (Files->Textures) Files->Textures->Clear();
    });
    Quietly([&] {
        if (Renderer && !Renderer->IsReleased()) Renderer->DetachDevice();
    });
    Quietly([&] {
        if (Surface) Surface->Release();
        Surface.reset();
    });
}

void ViewerWindow::AttachGpu(const std::shared_ptr<GpuDevice>& device) {
    Surface = std::make_unique<WindowSurface>(device, win::X11Window(Handle()), ClientWidth,
                                              ClientHeight);
    SurfaceGeneration = App.Gpu().Generation();
    Renderer->AttachDevice(device->D3dDevice(), device->Context());
    Canvas = std::make_unique<ImageCanvas>(device->D3dDevice(), device->Context());
    if (CurrentImage) CurrentTexture = Canvas->Upload(*CurrentImage);
    CurrentTextureOneLevel = false;
    if (Inspect->PinnedImage) Inspect->PinnedTexture = Canvas->Upload(*Inspect->PinnedImage);
    // The result view went with the old device: a new estimate rebuilds it.
    if (Export->ExportPanel && Export->ExportPanel->IsOpen && !Export->ExportPanel->Batch)
        Export->ScheduleEstimate();
    win::PostMessage(Handle(), viewermsg::Session, 0, 0);
    Wake(1);
}

void ViewerWindow::Resized() {
    if (Surface) {
        const int32_t hr = Surface->Resize(ClientWidth, ClientHeight);
        if (GpuDevice::IsLossCode(hr) || (hr < 0 && DeviceRemoved(App.Gpu())))
            App.RecoverGpu(SurfaceGeneration);
        else if (hr < 0)
            throw ComError("Could not resize the window's buffers.", hr);
    }
    Wake(1);
}

}  // namespace lumora
