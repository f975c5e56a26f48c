// Pictures, text and file lists to and from the clipboard, in the clipboard's own formats:
// "PNG", CF_DIBV5 and CF_DIB bitmaps, CF_UNICODETEXT and CF_HDROP file lists. Stateless apart
// from the open clipboard of the moment.
//
// On X11 the formats travel as these targets of the CLIPBOARD selection (platform/x11clip):
//   "PNG"            image/png
//   CF_DIBV5, CF_DIB image/bmp: a 14-byte "BM" file head, then the DIB (checked and stripped
//                    when read)
//   CF_UNICODETEXT   UTF8_STRING and text/plain;charset=utf-8 (text that is not UTF-8 reads
//                    with U+FFFD in place of the broken bytes)
//   CF_HDROP         text/uri-list (escaped file URIs, CR LF) and x-special/gnome-copied-files
// Open, Put and Close stage the targets and take CLIPBOARD when the clipboard is closed. Open is
// false only without a display. The owner window is not needed on X11 and is not used. What
// the program put on the clipboard goes to a running clipboard manager when it ends; without
// one it leaves with the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "image/DecodedImage.h"

namespace lumora {

// What a paste found. At most one of Path, Png, Image, Refusal and Problem is set.
struct PasteResult {
    bool Found = false;
    std::optional<std::string> Path;          // the first file of a copied file list
    std::optional<std::vector<uint8_t>> Png;  // the clipboard's PNG, unchanged
    std::optional<DecodedImage> Image;        // the picture of a bitmap
    std::optional<std::string> Refusal;       // PictureLimits::PasteRefusal of a picture too large
    // A sentence for the user (Found set): the other program took longer than the paste may
    // take, or offered more bytes than any picture we show can need.
    std::optional<std::string> Problem;
    bool Cancelled = false;  // stopped at the caller's request; nothing else is set
};

class ClipboardOps {
public:
    using Window = unsigned long;
    static constexpr uint32_t CfDib = 8;
    static constexpr uint32_t CfUnicodeText = 13;
    static constexpr uint32_t CfHdrop = 15;
    static constexpr uint32_t CfDibV5 = 17;

    // The number of the registered format "PNG".
    static uint32_t PngFormat();

    // Opens the clipboard for this thread's Put and Read calls; false without a display.
    static bool Open(Window window);
    // Forgets what is staged: the next Close takes the clipboard even when nothing was put.
    static bool Empty();
    // Stages a copy of `data` in `format` (converted to its targets); false when the clipboard
    // is not open, the format is unknown or the data is not of that format.
    static bool Put(uint32_t format, std::span<const uint8_t> data);
    // A copy of the current clipboard's data in `format`, nothing when it is not there, cannot
    // be fetched, or is over 2147483647 bytes.
    static std::optional<std::vector<uint8_t>> Read(uint32_t format);
    // Takes the clipboard with what was staged (after Empty or a Put); true when it was taken
    // or there was nothing to take. The clipboard is closed afterwards in every case.
    static bool Close();

    // The picture as a bitmap and as PNG. Both payloads are built before the clipboard is
    // opened; the answer is the bitmap's.
    static bool SetPicture(Window window, const DecodedImage& image);
    static bool SetText(Window window, const std::string& text);
    static bool SetFiles(Window window, const std::vector<std::string>& paths);
    // A copied file first, then PNG, then the bitmap; a picture over the size limit is refused
    // from its first bytes, before the rest is fetched. The whole paste ends at the deadline
    // (kPasteTime from the start, unless given) and when Stop is requested, and never moves
    // more than PictureLimits::MaxPastedBytes: another program that trickles its data a byte
    // at a time, or sends without end, cannot hold the paste for longer.
    static constexpr std::chrono::seconds kPasteTime{10};
    struct PasteLimits {
        std::chrono::steady_clock::time_point Deadline;
        std::stop_token Stop;
    };
    static PasteResult GetPasted(Window window);
    static PasteResult GetPasted(Window window, const PasteLimits& limits);
    // The sentences of PasteResult::Problem.
    static std::string TooSlowText();
    static std::string TooMuchText();

    // The two payloads of SetPicture: image/bmp (head and version 5 bitmap in one buffer) and
    // the PNG, built side by side on two threads for large pictures.
    struct PicturePayloads {
        std::vector<uint8_t> Bmp;
        std::vector<uint8_t> Png;
    };
    static PicturePayloads BuildPicture(const DecodedImage& image);

    // The CF_HDROP block of a file list: a 20-byte header (list offset 20, wide characters),
    // then each path in UTF-16LE with a NUL, then one more NUL.
    static std::vector<uint8_t> FileListBlock(const std::vector<std::string>& paths);
    // The paths of a CF_HDROP block; nothing when the header is not usable.
    static std::optional<std::vector<std::string>> ReadFileListBlock(
        std::span<const uint8_t> block);
};

}  // namespace lumora
