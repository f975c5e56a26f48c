#include "ui/FontAtlasBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ui/FontFile.h"
#include "ui/FontFinder.h"
#include "ui/ImGuiRenderer.h"

namespace lumora {

namespace {

constexpr float kBodyEm = 13.0f;
constexpr float kHeadingEm = 16.0f;

struct LoadedFont {
    std::string Path;
    std::vector<uint8_t> Bytes;
};

std::optional<LoadedFont> FirstUsable(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates) {
        if (auto bytes = LoadCheckedFont(path)) return LoadedFont{path, std::move(*bytes)};
    }
    return std::nullopt;
}

std::string FileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The atlas frees the data it owns with IM_FREE, so each face gets its own IM_ALLOC copy.
ImFont* AddFromMemory(ImFontAtlas& atlas, const LoadedFont& font, float pixels, bool merge) {
    void* data = IM_ALLOC(font.Bytes.size());
    std::memcpy(data, font.Bytes.data(), font.Bytes.size());
    ImFontConfig config;
    config.FontDataOwnedByAtlas = true;
    config.MergeMode = merge;
    // Faces are built at their exact pixel size, so glyphs are snapped to whole pixels and not
    // oversampled: sharper text at the interface's sizes, and a third of the rasterising that
    // Dear ImGui's default (three times horizontally) costs at start-up.
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    std::snprintf(config.Name, sizeof config.Name, "%s, %.0fpx", FileName(font.Path).c_str(),
                  pixels);
    return atlas.AddFontFromMemoryTTF(data, static_cast<int>(font.Bytes.size()), pixels, &config,
                                      FontAtlasBuilder::GlyphRanges());
}

float Pixels(const LoadedFont& font, float em, float scale) {
    return ImGuiRenderer::PixelSize(FontHeightForEm(font.Path, em), scale);
}

UiFonts::Faces BuiltInOnly(ImGuiIO& io, float scale) {
    io.Fonts->Clear();
    ImFontConfig config;
    config.SizePixels = kBodyEm;
    UiFonts::Faces faces;
    faces.Mono = io.Fonts->AddFontDefault(&config);
    faces.Strong = faces.Heading = faces.Sans = faces.Mono;
    faces.Description = "ImGui default \xC2\xB7 ImGui default";
    io.FontGlobalScale = scale;
    return faces;
}

}  // namespace

const ImWchar* FontAtlasBuilder::GlyphRanges() {
    static const ImWchar ranges[] = {0x0020, 0x024F, 0x0370, 0x052F, 0x2000,
                                     0x23FF, 0x2500, 0x25FF, 0};
    return ranges;
}

UiFonts::Faces FontAtlasBuilder::Build(ImGuiIO& io, const FontFinder& finder, float scale) {
    ImFontAtlas& atlas = *io.Fonts;
    atlas.Clear();
    io.FontGlobalScale = 1.0f;

    const auto mono =
        FirstUsable(finder.FindAll({"JetBrainsMono-Regular.ttf", "DejaVuSansMono.ttf"}));
    auto strong =
        FirstUsable(finder.FindAll({"JetBrainsMono-Medium.ttf", "JetBrainsMono-SemiBold.ttf"}));
    const auto sans = FirstUsable(finder.FindAll({"IBMPlexSans-Regular.ttf", "DejaVuSans.ttf"}));
    if (!strong && mono) strong = mono;

    UiFonts::Faces faces;
    // With the built-in font the whole atlas is scaled through io.FontGlobalScale, so the other
    // faces are built at scale 1 too; otherwise they would be scaled twice.
    float faceScale = scale;
    float monoPixels = 0;
    if (mono) {
        monoPixels = Pixels(*mono, kBodyEm, scale);
        faces.Mono = AddFromMemory(atlas, *mono, monoPixels, false);
    } else {
        ImFontConfig config;
        config.SizePixels = kBodyEm;
        faces.Mono = atlas.AddFontDefault(&config);
        io.FontGlobalScale = scale;
        faceScale = 1.0f;
    }
    if (strong) {
        faces.Strong = AddFromMemory(atlas, *strong, Pixels(*strong, kBodyEm, faceScale), false);
        faces.Heading =
            AddFromMemory(atlas, *strong, Pixels(*strong, kHeadingEm, faceScale), false);
    }
    if (sans) {
        faces.Sans = AddFromMemory(atlas, *sans, Pixels(*sans, kBodyEm, faceScale), false);
        if (mono && mono->Path != sans->Path) AddFromMemory(atlas, *mono, monoPixels, true);
    }
    if (!faces.Strong) faces.Strong = faces.Mono;
    if (!faces.Heading) faces.Heading = faces.Mono;
    if (!faces.Sans) faces.Sans = faces.Mono;
    faces.Description = (mono ? FileName(mono->Path) : std::string("ImGui default")) +
                        " \xC2\xB7 " + (sans ? FileName(sans->Path) : std::string("ImGui default"));

    // The files passed the check; should the atlas still not build, the interface keeps
    // working with the built-in font.
    if (!atlas.Build()) {
        faces = BuiltInOnly(io, scale);
        atlas.Build();
    }
    return faces;
}

}  // namespace lumora
