// The clipboard formats on X11 targets, and paste in its order: a file, PNG, then the bitmap.
//
//   [SECTION] Text and file-list conversions
//   [SECTION] Open, Put, Read, Close
//   [SECTION] Copy and paste
#include "files/ClipboardOps.h"

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>

#include "common/Utf8Text.h"
#include "export/PngWriter.h"
#include "files/DibFormat.h"
#include "files/PictureLimits.h"
#include "x11clip/Clipboard.h"
#include "x11clip/UriList.h"

namespace lumora {

namespace {

constexpr uint32_t kPngFormat = 0xC000;  // registered formats number from 0xC000
constexpr uint64_t kMaxTransfer = 2147483647;
constexpr size_t kDropFilesHeader = 20;
// Enough of a picture's first bytes to read its size: PNG's IHDR, or a BMP head and a version 5
// header.
constexpr size_t kPngPeek = 24;
constexpr size_t kBmpPeek = DibFormat::BmpHeadSize + DibFormat::V5HeaderSize;
// Below this many pixel bytes a second thread costs more than it saves.
constexpr size_t kParallelBytes = 1 << 20;

const char* const kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8"};
const char* const kPng = "image/png";
const char* const kBmp = "image/bmp";
const char* const kUriList = "text/uri-list";
const char* const kGnomeFiles = "x-special/gnome-copied-files";

using x11clip::Bytes;
using x11clip::ReadStatus;

Bytes Share(std::vector<uint8_t> v) {
    return std::make_shared<const std::vector<uint8_t>>(std::move(v));
}

Bytes ShareText(const std::string& s) {
    return Share(std::vector<uint8_t>(s.begin(), s.end()));
}

// [SECTION] Text and file-list conversions

// UTF-16LE code units (no terminator) from valid UTF-8.
void AppendUtf16(std::vector<uint8_t>& out, const std::string& text) {
    const std::string valid = ValidUtf8(text);
    size_t i = 0;
    auto unit = [&out](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u));
        out.push_back(static_cast<uint8_t>(u >> 8));
    };
    while (i < valid.size()) {
        uint32_t c = NextCodePoint(valid, i);
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        } else {
            unit(c);
        }
    }
}

// UTF-8 from UTF-16LE units up to the first NUL (or the end); a lone surrogate gives U+FFFD.
std::string FromUtf16(std::span<const uint8_t> bytes, size_t* consumed = nullptr) {
    std::string out;
    size_t i = 0;
    const size_t n = bytes.size() / 2 * 2;
    auto at = [&](size_t k) { return static_cast<uint32_t>(bytes[k] | bytes[k + 1] << 8); };
    while (i < n) {
        const uint32_t u = at(i);
        i += 2;
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDBFF && i < n && at(i) >= 0xDC00 && at(i) <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (at(i) - 0xDC00));
            i += 2;
        } else {
            AppendUtf8(out, u);  // a lone surrogate becomes U+FFFD there
        }
    }
    if (consumed) *consumed = i;
    return out;
}

uint32_t U32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The BMP file of a DIB handed to Put: the head's pixel offset follows the DIB's own layout.
std::optional<std::vector<uint8_t>> BmpOfDib(std::span<const uint8_t> dib) {
    if (dib.size() < 40) return std::nullopt;
    const uint32_t headerSize = U32(dib, 0);
    if (headerSize < 40 || headerSize > dib.size()) return std::nullopt;
    const uint64_t total = DibFormat::BmpHeadSize + dib.size();
    if (total > 0xFFFFFFFFu) return std::nullopt;
    uint64_t offset = DibFormat::BmpHeadSize + headerSize;
    if (headerSize == 40 && U32(dib, 16) == 3) offset += 12;  // masks after a 40-byte header
    std::vector<uint8_t> out(static_cast<size_t>(total));
    out[0] = 'B';
    out[1] = 'M';
    for (int i = 0; i < 4; ++i) {
        out[2 + i] = static_cast<uint8_t>(total >> (8 * i));
        out[10 + i] = static_cast<uint8_t>(offset >> (8 * i));
    }
    std::copy(dib.begin(), dib.end(), out.begin() + DibFormat::BmpHeadSize);
    return out;
}

std::vector<x11clip::Offer> FileOffers(const std::vector<std::string>& paths) {
    return {{kUriList, ShareText(x11clip::FormatUriList(paths))},
            {kGnomeFiles, ShareText(x11clip::FormatGnomeCopiedFiles(paths))}};
}

std::vector<x11clip::Offer> TextOffers(const std::string& utf8) {
    const Bytes text = ShareText(ValidUtf8(utf8));
    return {{kTextTargets[0], text}, {kTextTargets[1], text}};
}

// [SECTION] Open, Put, Read, Close

// The open clipboard of the moment and what is staged for it.
struct Session {
    std::mutex lock;
    bool open = false;
    bool take = false;
    std::vector<x11clip::Offer> staged;
};

Session& TheSession() {
    static Session s;
    return s;
}

bool Stage(std::vector<x11clip::Offer> offers) {
    Session& s = TheSession();
    std::lock_guard g(s.lock);
    if (!s.open) return false;
    for (x11clip::Offer& o : offers) {
        std::erase_if(s.staged, [&](const x11clip::Offer& old) { return old.Target == o.Target; });
        s.staged.push_back(std::move(o));
    }
    s.take = true;
    return true;
}

x11clip::ReadResult ReadTarget(const char* target, size_t peek,
                               const std::function<bool(std::span<const uint8_t>)>& look = {}) {
    x11clip::Clipboard* c = x11clip::Clipboard::Get();
    if (!c) return {};
    return c->Read(target, peek, look, kMaxTransfer);
}

std::optional<std::vector<uint8_t>> ReadWhole(const char* target) {
    x11clip::ReadResult r = ReadTarget(target, 0);
    // Zero bytes are no data, as an empty clipboard format is on Windows.
    if (r.Outcome != ReadStatus::Done || r.Data.empty()) return std::nullopt;
    return std::move(r.Data);
}

// The local files of the clipboard's file list: text/uri-list, else GNOME's list.
std::vector<std::string> ReadFiles() {
    if (auto uris = ReadWhole(kUriList)) {
        auto paths = x11clip::ReadUriList(
            std::string_view(reinterpret_cast<const char*>(uris->data()), uris->size()));
        if (!paths.empty()) return paths;
    }
    if (auto gnome = ReadWhole(kGnomeFiles))
        return x11clip::ReadGnomeCopiedFiles(
            std::string_view(reinterpret_cast<const char*>(gnome->data()), gnome->size()));
    return {};
}

bool Has(const std::vector<std::string>& targets, const char* name) {
    return std::find(targets.begin(), targets.end(), name) != targets.end();
}

}  // namespace

uint32_t ClipboardOps::PngFormat() {
    return kPngFormat;
}

bool ClipboardOps::Open(Window) {
    if (!x11clip::Clipboard::Get()) return false;
    Session& s = TheSession();
    std::lock_guard g(s.lock);
    s.open = true;
    s.take = false;
    s.staged.clear();
    return true;
}

bool ClipboardOps::Empty() {
    Session& s = TheSession();
    std::lock_guard g(s.lock);
    if (!s.open) return false;
    s.staged.clear();
    s.take = true;
    return true;
}

bool ClipboardOps::Put(uint32_t format, std::span<const uint8_t> data) {
    if (format == kPngFormat)
        return Stage({{kPng, Share(std::vector<uint8_t>(data.begin(), data.end()))}});
    if (format == CfDibV5 || format == CfDib) {
        auto bmp = BmpOfDib(data);
        return bmp && Stage({{kBmp, Share(std::move(*bmp))}});
    }
    if (format == CfUnicodeText) return Stage(TextOffers(FromUtf16(data)));
    if (format == CfHdrop) {
        auto paths = ReadFileListBlock(data);
        return paths && Stage(FileOffers(*paths));
    }
    return false;
}

std::optional<std::vector<uint8_t>> ClipboardOps::Read(uint32_t format) {
    {
        Session& s = TheSession();
        std::lock_guard g(s.lock);
        if (!s.open) return std::nullopt;
    }
    if (format == kPngFormat) return ReadWhole(kPng);
    if (format == CfDibV5 || format == CfDib) {
        auto file = ReadWhole(kBmp);
        if (!file) return std::nullopt;
        const auto bmp = DibFormat::SplitBmp(*file);
        if (!bmp) return std::nullopt;
        return std::vector<uint8_t>(bmp->Dib.begin(), bmp->Dib.end());
    }
    if (format == CfUnicodeText) {
        for (const char* t : kTextTargets)
            if (auto text = ReadWhole(t)) {
                std::vector<uint8_t> out;
                AppendUtf16(out, std::string(text->begin(), text->end()));
                out.push_back(0);
                out.push_back(0);
                return out;
            }
        return std::nullopt;
    }
    if (format == CfHdrop) {
        const std::vector<std::string> paths = ReadFiles();
        if (paths.empty()) return std::nullopt;
        return FileListBlock(paths);
    }
    return std::nullopt;
}

bool ClipboardOps::Close() {
    std::vector<x11clip::Offer> offers;
    bool take = false;
    {
        Session& s = TheSession();
        std::lock_guard g(s.lock);
        if (!s.open) return false;
        s.open = false;
        take = s.take;
        offers.swap(s.staged);
        s.take = false;
    }
    if (!take) return true;
    x11clip::Clipboard* c = x11clip::Clipboard::Get();
    return c && c->Own(std::move(offers));
}

// [SECTION] Copy and paste

ClipboardOps::PicturePayloads ClipboardOps::BuildPicture(const DecodedImage& image) {
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    const std::span<const uint8_t> rgba = image.Pixels().Span();
    PicturePayloads p;
    if (rgba.size() < kParallelBytes) {
        p.Bmp = DibFormat::BuildBmpV5(w, h, rgba);
        p.Png = PngWriter::Encode(w, h, rgba, static_cast<int64_t>(w) * 4);
        return p;
    }
    // The bitmap is a plain copy and the PNG is compression: side by side, the bitmap costs no
    // time of its own.
    auto bmp = std::async(std::launch::async, [&] { return DibFormat::BuildBmpV5(w, h, rgba); });
    try {
        p.Png = PngWriter::Encode(w, h, rgba, static_cast<int64_t>(w) * 4);
    } catch (...) {
        bmp.wait();
        throw;
    }
    p.Bmp = bmp.get();
    return p;
}

bool ClipboardOps::SetPicture(Window window, const DecodedImage& image) {
    PicturePayloads p = BuildPicture(image);
    if (!Open(window)) return false;
    Empty();
    // The payloads move into the clipboard as they are: no copy of the picture is made here.
    const bool bitmap = Stage({{kBmp, Share(std::move(p.Bmp))}});
    Stage({{kPng, Share(std::move(p.Png))}});
    const bool taken = Close();
    return bitmap && taken;
}

bool ClipboardOps::SetText(Window window, const std::string& text) {
    if (!Open(window)) return false;
    Empty();
    const bool put = Stage(TextOffers(text));
    const bool taken = Close();
    return put && taken;
}

bool ClipboardOps::SetFiles(Window window, const std::vector<std::string>& paths) {
    if (!Open(window)) return false;
    Empty();
    // Straight from the paths, not through the UTF-16 block: a Linux file name need not be
    // UTF-8, and a round trip would change it.
    const bool put = Stage(FileOffers(paths));
    const bool taken = Close();
    return put && taken;
}

std::string ClipboardOps::TooSlowText() {
    return "The program holding the clipboard took more than " +
           std::to_string(kPasteTime.count()) + " seconds to send it; nothing was pasted.";
}

std::string ClipboardOps::TooMuchText() {
    return "The clipboard holds more than the largest picture Lumora can show (" +
           std::to_string(PictureLimits::MaxSide) + " x " + std::to_string(PictureLimits::MaxSide) +
           " pixels); nothing was pasted.";
}

PasteResult ClipboardOps::GetPasted(Window window) {
    return GetPasted(window, {std::chrono::steady_clock::now() + kPasteTime, {}});
}

PasteResult ClipboardOps::GetPasted(Window, const PasteLimits& limits) {
    // No Open and Close: a paste stages nothing, and it may run on a worker while the UI thread
    // copies, whose staged data an Open here would throw away.
    PasteResult result;
    x11clip::Clipboard* c = x11clip::Clipboard::Get();
    if (!c) return result;
    const x11clip::ReadControl control{limits.Deadline, limits.Stop};
    // A read that ended on the paste's bounds ends the paste: true when it did (result says how).
    auto ended = [&result](ReadStatus status) {
        switch (status) {
            case ReadStatus::TimedOut:
                result.Found = true;
                result.Problem = TooSlowText();
                return true;
            case ReadStatus::TooLarge:
                result.Found = true;
                result.Problem = TooMuchText();
                return true;
            case ReadStatus::Cancelled:
                result.Cancelled = true;
                return true;
            default:
                return false;
        }
    };
    auto read = [&](const char* target, size_t peek,
                    const std::function<bool(std::span<const uint8_t>)>& look = {}) {
        return c->Read(target, peek, look, PictureLimits::MaxPastedBytes, control);
    };

    ReadStatus listed = ReadStatus::Done;
    const std::vector<std::string> targets = c->Targets(control, &listed);
    if (ended(listed)) return result;

    // The local files of the clipboard's file list: text/uri-list, else GNOME's list.
    for (const char* list : {kUriList, kGnomeFiles}) {
        if (!Has(targets, list)) continue;
        x11clip::ReadResult r = read(list, 0);
        if (ended(r.Outcome)) return result;
        if (r.Outcome != ReadStatus::Done || r.Data.empty()) continue;
        const std::string_view text(reinterpret_cast<const char*>(r.Data.data()), r.Data.size());
        std::vector<std::string> paths =
            list == kUriList ? x11clip::ReadUriList(text) : x11clip::ReadGnomeCopiedFiles(text);
        if (!paths.empty()) {
            result.Found = true;
            result.Path = std::move(paths.front());
            return result;
        }
    }

    std::optional<std::string> refusal;
    auto refuseOver = [&refusal](std::optional<PictureSize> size) {
        if (size && PictureLimits::TooLarge(size->Width, size->Height)) {
            refusal = PictureLimits::PasteRefusal(size->Width, size->Height);
            return false;
        }
        return true;
    };
    if (Has(targets, kPng)) {
        x11clip::ReadResult png = read(kPng, kPngPeek, [&](std::span<const uint8_t> head) {
            return refuseOver(PictureLimits::PngSize(head));
        });
        if (ended(png.Outcome)) return result;
        if (refusal) {
            result.Found = true;
            result.Refusal = std::move(refusal);
            return result;
        }
        if (png.Outcome == ReadStatus::Done && !png.Data.empty()) {
            result.Found = true;
            result.Png = std::move(png.Data);
            return result;
        }
    }
    if (Has(targets, kBmp)) {
        x11clip::ReadResult bmp = read(kBmp, kBmpPeek, [&](std::span<const uint8_t> head) {
            return refuseOver(DibFormat::BmpSize(head));
        });
        if (ended(bmp.Outcome)) return result;
        if (refusal) {
            result.Found = true;
            result.Refusal = std::move(refusal);
            return result;
        }
        if (bmp.Outcome == ReadStatus::Done) {
            if (auto image = DibFormat::ParseBmp(bmp.Data)) {
                result.Found = true;
                result.Image = std::move(image);
            }
        }
    }
    return result;
}

std::vector<uint8_t> ClipboardOps::FileListBlock(const std::vector<std::string>& paths) {
    std::vector<uint8_t> block(kDropFilesHeader, 0);
    block[0] = static_cast<uint8_t>(kDropFilesHeader);
    block[16] = 1;  // wide characters
    for (const std::string& p : paths) {
        AppendUtf16(block, p);
        block.push_back(0);
        block.push_back(0);
    }
    block.push_back(0);
    block.push_back(0);
    return block;
}

std::optional<std::vector<std::string>> ClipboardOps::ReadFileListBlock(
    std::span<const uint8_t> block) {
    if (block.size() <= kDropFilesHeader) return std::nullopt;
    const uint32_t offset = U32(block, 0);
    if (U32(block, 16) == 0 || offset < kDropFilesHeader || offset >= block.size())
        return std::nullopt;
    std::vector<std::string> paths;
    std::span<const uint8_t> rest = block.subspan(offset);
    while (rest.size() >= 2) {
        size_t used = 0;
        std::string path = FromUtf16(rest, &used);
        if (path.empty()) break;
        paths.push_back(std::move(path));
        rest = rest.subspan(used);
    }
    return paths;
}

}  // namespace lumora
