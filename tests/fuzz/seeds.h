// Seed inputs of the fuzz targets, made by the codec library's own encoders, the Photoshop test
// writer and a small PNG writer here: valid files of every variant a reader distinguishes
// (formats, depths, colour modes, compressions, mips, cubes, animations, embedded profiles),
// each led by the option byte that its target reads first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::fuzz {

struct Seed {
    std::string name;  // file name in a corpus folder
    std::vector<uint8_t> bytes;
};

// The fuzz targets, by the name their files and corpus folders carry.
const std::vector<std::string>& Targets();

// The seeds of one target; throws std::invalid_argument for an unknown target, and
// std::runtime_error when an encoder refuses its picture.
std::vector<Seed> Seeds(std::string_view target);

// The imaging layer's targets' seeds (seeds_imaging.cpp): bmp, tiff and gif.
std::vector<Seed> ImagingSeeds(std::string_view target);

// The trashinfo target's seeds (seeds_trashinfo.cpp): record texts, no encoder needed.
std::vector<Seed> TrashInfoSeeds();

// The dib target's seeds (seeds_dib.cpp): bitmaps, a PNG head and file lists.
std::vector<Seed> DibSeeds();

// The settings and mimeapps targets' seeds (seeds_text.cpp): texts, no encoder needed.
std::vector<Seed> SettingsSeeds();
std::vector<Seed> MimeAppsSeeds();
// The rename target's seeds (seeds_text.cpp): an old name, a NUL, the typed text.
std::vector<Seed> RenameSeeds();

}  // namespace lumora::fuzz
