// The format table: every row walked the same way (extensions map back to their row, MIME
// main types are unique, each magic test accepts a tiny header of its format and refuses
// another format's), and the table's "decodes in this build" column against what a decode of
// such a header actually says.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/PathText.h"
#include "decode/FormatRouter.h"
#include "decode/ImageDecoder.h"
#include "formats/DecodeFormats.h"
#include "image/ImageDecodeException.h"
#include "support/TempPath.h"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes of a literal, NULs inside it included (not its terminator).
template <size_t N>
Bytes Text(const char (&s)[N]) {
    return Bytes(s, s + N - 1);
}

Bytes Padded(Bytes b, size_t size = kMagicWindow) {
    if (b.size() < size) b.resize(size, 0);
    return b;
}

// A tiny header of each format, as its files begin (padded to the magic window with zeros).
const std::map<FormatId, Bytes>& Samples() {
    static const std::map<FormatId, Bytes> samples = {
        {FormatId::Jpeg, Padded({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0})},
        {FormatId::Png, Padded({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13})},
        {FormatId::Gif, Padded(Text("GIF89a\x01\x00\x01\x00"))},
        {FormatId::Bmp, Padded(Text("BM"))},
        {FormatId::Tiff, Padded({'I', 'I', 42, 0, 8, 0, 0, 0})},
        {FormatId::Ico, Padded({0, 0, 1, 0, 1, 0, 16, 16})},
        {FormatId::JpegXr, Padded({'I', 'I', 0xBC, 0x01, 8, 0, 0, 0})},
        {FormatId::Dds, Padded(Text("DDS |"))},
        // Uncompressed true colour, 2 x 3 pixels.
        {FormatId::Tga, Padded({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 0})},
        {FormatId::Hdr, Padded(Text("#?RADIANCE\n"))},
        {FormatId::Exr, Padded({0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0})},
        {FormatId::WebP, Padded(Text("RIFF\x24\x00\x00\x00WEBPVP8 "))},
        {FormatId::Psd, Padded({'8', 'B', 'P', 'S', 0, 1})},
        {FormatId::Avif, Padded({0, 0, 0, 0x1C, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'})},
        {FormatId::Heif, Padded({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'})},
        {FormatId::JpegXl, Padded({0xFF, 0x0A, 0xFA, 0x1F})},
        {FormatId::Dng, Padded({'I', 'I', 42, 0, 8, 0, 0, 0})},
        {FormatId::Cr2, Padded({'I', 'I', 42, 0, 16, 0, 0, 0, 'C', 'R', 2, 0})},
        {FormatId::Cr3, Padded({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' '})},
        {FormatId::Nef, Padded({'M', 'M', 0, 42, 0, 0, 0, 8})},
        {FormatId::Arw, Padded({'I', 'I', 42, 0, 8, 0, 0, 0})},
        {FormatId::Orf, Padded({'I', 'I', 'R', 'O', 8, 0, 0, 0})},
        {FormatId::Rw2, Padded({'I', 'I', 'U', 0, 24, 0, 0, 0})},
        {FormatId::Raf, Padded(Text("FUJIFILMCCD-RAW 0201"))},
    };
    return samples;
}

// Another format's header that each format's test must refuse: one close to it where there is
// one (another ISO box brand, another TIFF-like order mark), else a common format.
const std::map<FormatId, FormatId>& Refused() {
    static const std::map<FormatId, FormatId> refused = {
        {FormatId::Jpeg, FormatId::JpegXl}, {FormatId::Png, FormatId::Jpeg},
        {FormatId::Gif, FormatId::Png},     {FormatId::Bmp, FormatId::Gif},
        {FormatId::Tiff, FormatId::JpegXr}, {FormatId::Ico, FormatId::Exr},
        {FormatId::JpegXr, FormatId::Tiff}, {FormatId::Dds, FormatId::Psd},
        {FormatId::Tga, FormatId::Png},     {FormatId::Hdr, FormatId::Dds},
        {FormatId::Exr, FormatId::Ico},     {FormatId::WebP, FormatId::Avif},
        {FormatId::Psd, FormatId::Dds},     {FormatId::Avif, FormatId::Heif},
        {FormatId::Heif, FormatId::Cr3},    {FormatId::JpegXl, FormatId::Jpeg},
        {FormatId::Dng, FormatId::Orf},     {FormatId::Cr2, FormatId::Dng},
        {FormatId::Cr3, FormatId::Avif},    {FormatId::Nef, FormatId::Rw2},
        {FormatId::Arw, FormatId::JpegXr},  {FormatId::Orf, FormatId::Tiff},
        {FormatId::Rw2, FormatId::Orf},     {FormatId::Raf, FormatId::Tga},
    };
    return refused;
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

TEST(DecodeFormats, EveryExtensionMapsBackToItsRowInAnyCase) {
    std::vector<std::string> flattened;
    for (const DecodeFormat& f : DecodeFormats::All()) {
        SCOPED_TRACE(std::string(f.Name));
        EXPECT_EQ(&f, &DecodeFormats::Of(f.Id));
        ASSERT_FALSE(f.Extensions.empty());
        for (std::string_view e : f.Extensions) {
            const std::string ext(e);
            EXPECT_TRUE(ext.size() >= 2 && ext[0] == '.' && AsciiLower(ext) == ext) << ext;
            EXPECT_EQ(&f, DecodeFormats::OfExtension(ext)) << ext;
            EXPECT_EQ(&f, DecodeFormats::OfExtension(Upper(ext))) << ext;
            EXPECT_EQ(&f, DecodeFormats::OfPath("/some.dir/Picture" + Upper(ext))) << ext;
            flattened.push_back(ext);
        }
    }
    // The decoder's extension list is the table's, in its order.
    EXPECT_EQ(flattened, ImageDecoder::OrderedExtensions());
    for (const char* none : {"", ".", ".txt", "jpg", ".jpg.", ".jpgx"})
        EXPECT_EQ(nullptr, DecodeFormats::OfExtension(none)) << none;
    EXPECT_EQ(nullptr, DecodeFormats::OfPath("dir.jpg/file"));
    EXPECT_EQ(nullptr, DecodeFormats::OfPath("name."));
}

TEST(DecodeFormats, MimeMainTypesAreUniqueAndWellFormed) {
    std::set<std::string_view> mains;
    for (const DecodeFormat& f : DecodeFormats::All()) {
        SCOPED_TRACE(std::string(f.Name));
        ASSERT_FALSE(f.MimeTypes.empty());
        EXPECT_TRUE(mains.insert(f.MimeTypes.front()).second) << f.MimeTypes.front();
        std::set<std::string_view> own;
        for (std::string_view t : f.MimeTypes) {
            const size_t slash = t.find('/');
            EXPECT_TRUE(slash != std::string_view::npos && slash > 0 && slash + 1 < t.size() &&
                        t.find_first_of(" ;,") == std::string_view::npos)
                << t;
            EXPECT_TRUE(own.insert(t).second) << t << " twice";
        }
    }
}

TEST(DecodeFormats, RoutingColumnsAgree) {
    for (const DecodeFormat& f : DecodeFormats::All()) {
        SCOPED_TRACE(std::string(f.Name));
        if (f.Route == DecodePath::Wic) {
            // The imaging layer's formats have nothing to fall back to.
            EXPECT_EQ(LibraryFallback::None, f.Fallback);
            EXPECT_FALSE(f.LibraryReadsPath);
            EXPECT_FALSE(f.Thumbnails);  // lumora_thumbs carries only library decoders
        } else {
            // The codec library is part of every build.
            EXPECT_TRUE(f.Decodes);
        }
        for (std::string_view e : f.Extensions)
            EXPECT_EQ(f.Route, FormatRouter::Kind(std::string(e))) << e;
    }
}

TEST(DecodeFormats, MagicTestsAcceptTheirHeaderAndRefuseAnothers) {
    for (const DecodeFormat& f : DecodeFormats::All()) {
        SCOPED_TRACE(std::string(f.Name));
        // Every row needs a case here: a new format comes with its header.
        ASSERT_EQ(1u, Samples().count(f.Id));
        ASSERT_EQ(1u, Refused().count(f.Id));
        const Bytes& own = Samples().at(f.Id);
        const Bytes& other = Samples().at(Refused().at(f.Id));
        EXPECT_TRUE(f.Magic(own));
        EXPECT_FALSE(f.Magic(other))
            << "takes the header of " << DecodeFormats::Of(Refused().at(f.Id)).Name;
        // Too few bytes is never the format; never a read past them.
        EXPECT_FALSE(f.Magic({}));
        EXPECT_FALSE(f.Magic(std::span<const uint8_t>(own.data(), 1)));
    }
}

// Where the routing checks magic (the formats the imaging layer takes over when a file's
// extension lies), a header of any other format is refused.
TEST(DecodeFormats, CheckedMagicTakesOnlyItsOwnFormat) {
    for (const DecodeFormat& f : DecodeFormats::All()) {
        if (f.Fallback != LibraryFallback::Imaging) continue;
        for (const auto& [id, header] : Samples())
            EXPECT_EQ(id == f.Id, f.Magic(header))
                << f.Name << " on " << DecodeFormats::Of(id).Name;
    }
}

// "Decodes in this build" against a decode of a tiny header of each format: a format the table
// says is not decoded gets the no-decoder answer; one it says is decoded never does (its tiny
// header is refused as damaged or incomplete instead).
TEST(DecodeFormats, DecodesColumnMatchesWhatADecodeSays) {
    std::string pattern = ::lumora::test::TempPath("lumora-formats-XXXXXX");
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    const std::string dir = pattern;
    for (const DecodeFormat& f : DecodeFormats::All()) {
        SCOPED_TRACE(std::string(f.Name));
        const Bytes& header = Samples().at(f.Id);
        // A header that a decoded format's test also takes (DNG is a TIFF file inside) may be
        // read by that format's decoder: it says nothing about this row.
        bool sharedWithDecoded = false;
        for (const DecodeFormat& other : DecodeFormats::All())
            sharedWithDecoded |= &other != &f && other.Decodes && other.Magic(header);
        if (!f.Decodes && sharedWithDecoded) continue;
        const std::string path = dir + "/tiny" + std::string(f.Extensions.front());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(header.data()),
                   static_cast<std::streamsize>(header.size()));
        std::string message;
        try {
            (void)ImageDecoder::Decode(path, {});
        } catch (const ImageDecodeException& e) {
            message = e.what();
        }
        const std::string noDecoder =
            ImageDecoder::Friendly(static_cast<int32_t>(0x88982F50), path);
        if (f.Decodes)
            EXPECT_NE(noDecoder, message);
        else
            EXPECT_EQ(noDecoder, message);
    }
    fs::remove_all(dir);
}

// The sentence names the kind of file the system lacks a decoder for, from the table, when the
// file begins as that kind does (an AVIF named .heic is still of the HEIF family).
TEST(DecodeFormats, NoDecoderSentenceNamesTheKind) {
    std::string pattern = ::lumora::test::TempPath("lumora-formats-XXXXXX");
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    const std::string dir = pattern;
    auto write = [&](const std::string& name, const Bytes& bytes) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    const struct {
        const char* name;
        FormatId content;
        const char* kind;
    } cases[] = {
        {"a.HEIC", FormatId::Heif, "HEIC/HEIF"}, {"a.heif", FormatId::Heif, "HEIC/HEIF"},
        {"b.heic", FormatId::Avif, "HEIC/HEIF"}, {"a.avif", FormatId::Avif, "AVIF"},
        {"a.jxl", FormatId::JpegXl, "JPEG XL"},  {"a.NEF", FormatId::Nef, "camera RAW"},
        {"a.dng", FormatId::Dng, "camera RAW"},  {"a.webp", FormatId::WebP, "WebP"},
        {"a.jxr", FormatId::JpegXr, "JPEG XR"},  {"a.WDP", FormatId::JpegXr, "JPEG XR"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string("This system has no decoder for this ") + c.kind +
                      " file. (error 0x88982F50)",
                  ImageDecoder::Friendly(static_cast<int32_t>(0x88982F50),
                                         write(c.name, Samples().at(c.content))))
            << c.name;
    const std::string general =
        "This file is not an image Lumora can read, or it is damaged. (error 0x88982F50)";
    for (const char* name : {"a.gif", "a.txt", "noextension"})
        EXPECT_EQ(general, ImageDecoder::Friendly(static_cast<int32_t>(0x88982F50),
                                                  write(name, Samples().at(FormatId::Gif))))
            << name;
    // Of the kind by name only: another format's bytes, or a file that is not there.
    EXPECT_EQ(general, ImageDecoder::Friendly(static_cast<int32_t>(0x88982F50),
                                              write("png.avif", Samples().at(FormatId::Png))));
    EXPECT_EQ(general,
              ImageDecoder::Friendly(static_cast<int32_t>(0x88982F50), dir + "/missing.jxl"));
    fs::remove_all(dir);
}
