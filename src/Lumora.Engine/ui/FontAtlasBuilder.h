// The interface's faces in a Dear ImGui font atlas for one UI scale.
//
// Faces, each with the interface's glyph ranges (Latin with its extensions, Greek, Cyrillic,
// general punctuation to miscellaneous technical symbols, box drawing, blocks and shapes):
//   Mono     "JetBrainsMono-Regular.ttf", else "DejaVuSansMono.ttf", at em 13: the atlas's first
//            font, so the default of the window; Dear ImGui's built-in font (scaled through
//            io.FontGlobalScale) when no mono file loads
//   Strong   "JetBrainsMono-Medium.ttf", else "JetBrainsMono-SemiBold.ttf", else the mono file,
//            at em 13, and again at em 16 as the Heading
//   Sans     "IBMPlexSans-Regular.ttf", else "DejaVuSans.ttf", at em 13, with the mono file merged
//            in for the glyphs it lacks
// A candidate that fails the font check (FontFile) is passed over for the next one.
#pragma once

#include <imgui.h>

#include "ui/UiFonts.h"

namespace lumora {

class FontFinder;

class FontAtlasBuilder {
public:
    // Clears io.Fonts, adds the faces and builds the atlas (so GetTexDataAsRGBA32 returns at
    // once). Falls back to the built-in font alone should the atlas not build.
    static UiFonts::Faces Build(ImGuiIO& io, const FontFinder& finder, float scale);
    // The glyph ranges of every face; one list for the process, never freed (atlases keep
    // pointing at it).
    static const ImWchar* GlyphRanges();
};

}  // namespace lumora
