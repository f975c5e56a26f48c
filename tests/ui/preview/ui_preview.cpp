// ui_preview <scene> <out.png>: draws one named panel scene through the program's renderer on
// the surfaceless GPU device and writes what it drew as an RGBA PNG, so a panel's look can be
// checked by eye without a display. Scenes: command-box, key-list, about, reports-3,
// update-question, prompt-rename, edit-light, edit-color, edit-detail, edit-shape, edit-texture,
// pack, export-jpeg, export-dds-batch.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/AppVersion.h"
#include "base/Product.h"
#include "codec/NativeJpeg.h"
#include "files/RenameRules.h"
#include "gpu/Gpu.h"
#include "panels/AboutBox.h"
#include "panels/CommandBox.h"
#include "panels/EditPanel.h"
#include "panels/ExportPanel.h"
#include "panels/KeyList.h"
#include "panels/PackPanel.h"
#include "panels/ReportsPanel.h"
#include "panels/TextPrompt.h"
#include "panels/UpdateQuestion.h"
#include "ui/ImGuiRenderer.h"
#include "ui/VirtualKeys.h"

using namespace lumora;

namespace {

// The scene size; the edit scenes are taller, so the Texture tab fits.
int32_t g_width = 900;
int32_t g_height = 640;

Command Cmd(const char* id, const char* title, const char* group, std::vector<KeyBinding> keys,
            const char* keywords = "", bool enabled = true) {
    Command c;
    c.Id = id;
    c.Title = title;
    c.Group = group;
    c.Keys = std::move(keys);
    c.Keywords = keywords;
    c.Action = [] {};
    if (!enabled) c.Enabled = [] { return false; };
    return c;
}

void Fill(CommandRegistry& r) {
    r.Add(Cmd("open", "Open...", "File", {{'O', true}}));
    r.Add(Cmd("save-as", "Save as or convert...", "File", {{'S', true, true}},
              "export png jpeg jpg webp tiff bmp tga dds format quality resize"));
    r.Add(Cmd("rename", "Rename", "File", {{Vk::F2}}, "name file"));
    r.Add(Cmd("next", "Next picture", "Browse", {{Vk::Right}, {Vk::Next}, {Vk::Space}}));
    r.Add(Cmd("previous", "Previous picture", "Browse", {{Vk::Left}, {Vk::Prior}}));
    r.Add(Cmd("fit", "Fit to window", "View", {{'F'}}, "screen shrink"));
    r.Add(Cmd("zoom-in", "Zoom in", "View", {{Vk::OemPlus}, {Vk::Add}}));
    r.Add(Cmd("rotate-right", "Rotate right", "Edit", {{'R'}}, "turn", false));
    r.Add(Cmd("resize", "Resize picture", "Edit", {}, "scale pixels"));
    r.Add(Cmd("edit", "Edit the picture...", "Edit", {{'E'}}));
    r.Add(Cmd("command-box", "Find a command...", "App", {{'K', true}}));
    r.Add(Cmd("key-list", "Keys", "App", {{Vk::F1}}));
    r.Add(Cmd("about", "About 100% of it", "", {{Vk::F12}}));
}

// The origin the previews show when this build has none.
const std::string kStandIn = "https://lumora.example";

// A stored report as the preview shows it, with a "%" that must stay as it is.
std::string ReportText(int32_t i) {
    return "{\n  \"kind\": \"fatal\",\n  \"version\": \"1.0.0\",\n  \"error\": \"Report " +
           std::to_string(i + 1) +
           ": the picture could not be shown at 100% (%d).\",\n  \"stack\": \"   at "
           "ImageSession.Decode()\\n   at ViewerWindow.DrainSession()\"\n}";
}

bool WritePng(const char* path, const std::vector<uint8_t>& rgba, int32_t w, int32_t h) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGBA;
    const bool ok = png_image_write_to_stdio(&image, f, 0, rgba.data(), w * 4, nullptr) != 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: ui_preview <command-box|key-list|about|reports-3|update-question|"
                     "prompt-rename|"
                     "edit-light|edit-color|edit-detail|edit-shape|edit-texture|pack|"
                     "export-jpeg|export-dds-batch> <out.png>\n");
        return 2;
    }
    const std::string scene = argv[1];
    setenv("DISPLAY", "", 1);  // the surfaceless device, never a window system

    CommandRegistry registry;
    Fill(registry);
    CommandBox box(registry);
    KeyList list(registry);
    AboutBox about;
    ReportsPanel reports;
    UpdateQuestionBox question;
    TextPrompt prompt;
    EditPanel edit;
    PackPanel pack;
    ExportPanel exporter;
    std::function<void()> draw;
    if (scene == "command-box") {
        box.Open();
        for (char c : std::string("re"))
            box.OnChar(static_cast<uint16_t>(c));
        box.OnKey(Vk::Down, false);
        draw = [&] { box.Draw(); };
    } else if (scene == "key-list") {
        list.SetOpen(true);
        draw = [&] { list.Draw(); };
    } else if (scene == "about") {
        about.Version = [] { return AppVersion::Number(); };
        // A build without a server shows no link; the preview shows one as a server build would.
        if (about.SiteAddress.empty()) about.SiteAddress = Product::WebAddress(kStandIn);
        about.IsOpen = true;
        draw = [&] { about.Draw(); };
    } else if (scene == "reports-3") {
        reports.Count = [] { return 3; };
        reports.Text = [](int32_t i) { return ReportText(i); };
        reports.Open();
        // A failed send's sentence long enough to wrap: the buttons must stay in the panel.
        reports.Message =
            "Could not send the report: the server answered 503 Service Unavailable after 30 "
            "seconds. The report is kept; try again later, or discard it if it is no longer of "
            "use. Nothing was sent.";
        draw = [&] { reports.Draw(); };
    } else if (scene == "update-question") {
        if (question.Host.empty()) question.Host = Product::ServerHost(kStandIn);
        question.Visible = true;
        draw = [&] { question.Draw(g_height - 40.0f); };
    } else if (scene == "prompt-rename") {
        // The name selected as the prompt opens it, with the hint naming the kept extension.
        prompt.Show(RenameRules::Request(
            "holiday photo from the beach at sunset with the whole family and the dog", ".jpg",
            [](const std::string&) { return std::optional<std::string>(); },
            [](const std::string&) {}));
        draw = [&] { prompt.Draw(); };
    } else if (scene.rfind("edit-", 0) == 0) {
        const std::string tabs[] = {"edit-light", "edit-color", "edit-detail", "edit-shape",
                                    "edit-texture"};
        const auto tab = std::find(std::begin(tabs), std::end(tabs), scene);
        if (tab == std::end(tabs)) {
            std::fprintf(stderr, "ui_preview: unknown scene \"%s\"\n", scene.c_str());
            return 2;
        }
        g_height = 860;
        edit.PictureWidth = 1000;
        edit.PictureHeight = 600;
        edit.CanUndo = true;
        edit.HasChanges = true;
        edit.Open();
        edit.Tab = static_cast<int32_t>(tab - std::begin(tabs));
        edit.Adjustments.Exposure = 0.35f;
        edit.Adjustments.Contrast = 12;
        edit.Adjustments.Grayscale = true;
        edit.Adjustments.Sharpen = 40;
        edit.Swizzle = {2, 1, 0, 3};
        edit.CropActive = edit.Tab == EditPanel::Shape;
        draw = [&] { edit.Draw(28, static_cast<float>(g_height), static_cast<float>(g_width)); };
    } else if (scene == "pack") {
        pack.Open();
        pack.Slots[0].File = "/home/me/textures/rock_ao_100%s.png";
        pack.Slots[1].File = "/home/me/textures/a-very-long-name-for-a-roughness-map-4k.png";
        draw = [&] { pack.Draw(); };
    } else if (scene == "export-jpeg") {
        exporter.Options.Format = ExportFormat::Jpeg;
        exporter.Options.Quality = 90;
        exporter.Options.Subsampling = JpegSubsampling::S422;
        exporter.Options.Resize = ResizeMode::FitBox;
        exporter.Open("Save as", false, 1);
        exporter.Estimate = "About 412 KB at 1920 x 1080.";
        draw = [&] { exporter.Draw(); };
    } else if (scene == "export-dds-batch") {
        exporter.Options.Format = ExportFormat::Dds;
        exporter.Options.Quality = 70;
        exporter.Options.Dds = DdsFormat::BC5;
        exporter.Options.Resize = ResizeMode::PowerOfTwo;
        exporter.Existing = ExistingFilePolicy::Skip;
        exporter.Open("Convert pictures", true, 12);
        exporter.OutputFolder = "/home/me/textures/converted for the game";
        exporter.Estimate = "12 pictures, about 8.4 MB in all.";
        draw = [&] { exporter.Draw(); };
    } else {
        std::fprintf(stderr, "ui_preview: unknown scene \"%s\"\n", scene.c_str());
        return 2;
    }

    try {
        std::shared_ptr<gpu::Device> device;
        if (gpu::Device::Create(gpu::DriverType::Warp, &device) != gpu::S_OK) {
            std::fprintf(stderr, "ui_preview: no GPU device\n");
            return 1;
        }
        auto context = device->ImmediateContext();
        gpu::Texture2DDesc d;
        d.Width = g_width;
        d.Height = g_height;
        d.BindFlags = gpu::BIND_RENDER_TARGET | gpu::BIND_SHADER_RESOURCE;
        std::shared_ptr<gpu::Texture2D> texture;
        std::shared_ptr<gpu::RenderTargetView> view;
        if (device->CreateTexture2D(d, nullptr, &texture) != gpu::S_OK ||
            device->CreateRenderTargetView(texture, nullptr, &view) != gpu::S_OK) {
            std::fprintf(stderr, "ui_preview: no render target\n");
            return 1;
        }
        ImGuiRenderer renderer(1.0f);
        renderer.AttachDevice(device, context);
        // Auto-sized windows take their size in the first frames: draw a few, keep the last.
        for (int i = 0; i < 4; ++i) {
            context->OMSetRenderTargets(1, &view);
            const float desk[4] = {0.09f, 0.11f, 0.13f, 1};
            context->ClearRenderTargetView(view, desk);
            renderer.Prepare(g_width, g_height, 1.0f / 60, draw);
            renderer.RenderPrepared(g_width, g_height);
        }
        gpu::Texture2DDesc s = texture->Desc();
        s.Usage = gpu::Usage::Staging;
        s.BindFlags = 0;
        s.CPUAccessFlags = gpu::CPU_ACCESS_READ;
        std::shared_ptr<gpu::Texture2D> staging;
        gpu::MappedSubresource m;
        if (device->CreateTexture2D(s, nullptr, &staging) != gpu::S_OK ||
            context->CopyResource(*staging, *texture) != gpu::S_OK ||
            context->Map(*staging, 0, gpu::MapType::Read, 0, &m) != gpu::S_OK) {
            std::fprintf(stderr, "ui_preview: read-back failed\n");
            return 1;
        }
        std::vector<uint8_t> rgba(size_t(g_width) * g_height * 4);
        for (int32_t y = 0; y < g_height; ++y)
            std::memcpy(&rgba[size_t(y) * g_width * 4],
                        static_cast<uint8_t*>(m.pData) + size_t(y) * m.RowPitch, g_width * 4);
        context->Unmap(*staging, 0);
        if (!WritePng(argv[2], rgba, g_width, g_height)) {
            std::fprintf(stderr, "ui_preview: cannot write %s\n", argv[2]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ui_preview: %s\n", e.what());
        return 1;
    }
    return 0;
}
