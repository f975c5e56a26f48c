// The "batch" suite: target naming, whole batch runs under the three policies with fake trash
// bins, the picture size limit, safe replacement against bins that accept, refuse, lie or
// throw, the PNG header read, two sources with one target, the recycle guard and a cancelled
// run. Works on real files below the scratch root; never touches the real trash.
//
// [SECTION] Fixtures and fake bins
// [SECTION] Targets and runs
// [SECTION] Size limit and safe replacement
// [SECTION] Header, twins, guard and cancellation
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stop_token>
#include <system_error>
#include <vector>

#include "decode/ImageDecoder.h"
#include "export/PngWriter.h"
#include "files/BatchConverter.h"
#include "files/PictureLimits.h"
#include "files/RecycleGuard.h"
#include "files/SafeReplace.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"

namespace lumora {

namespace {

namespace fs = std::filesystem;

// [SECTION] Fixtures and fake bins

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::system_error(errno, std::generic_category(), "cannot create " + path);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::system_error(EIO, std::generic_category(), "cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
    const auto b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

void WritePng(const std::string& path, int32_t width, int32_t height,
              const std::vector<uint8_t>& rgba) {
    WriteBytes(path, PngWriter::Encode(width, height, rgba, int64_t{width} * 4));
}

std::vector<uint8_t> GoodPixels() {
    std::vector<uint8_t> px(40 * 30 * 4);
    for (size_t i = 0; i < 1200; ++i) {
        px[i * 4] = static_cast<uint8_t>(i % 256);
        px[i * 4 + 1] = static_cast<uint8_t>(i / 10);
        px[i * 4 + 2] = 90;
        px[i * 4 + 3] = 255;
    }
    return px;
}

int32_t WidthOf(const std::string& path) {
    return ImageDecoder::Decode(path, DecodeRequest{0, 0}).Width();
}

bool HasPartFile(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n.size() >= 5 && n.compare(n.size() - 5, 5, ".part") == 0) return true;
    }
    return false;
}

struct State {
    std::string FakeBin;
    std::vector<std::string> Received;
    std::string PlaceBin;
    std::atomic<int32_t> Progress{0};
    int32_t FreeTarget = 0;
    int32_t KeepBoth = 0;
};

}  // namespace

void BatchTests::Run() {
    const std::string R = SelfTest::Root();
    auto J = [](const std::string& a, const std::string& b) { return SelfTest::Join(a, b); };
    const std::string B = J(R, "batch");
    fs::create_directories(B);
    const std::vector<uint8_t> good = GoodPixels();
    for (const char* n : {"one.png", "two.png", "three.png"})
        WritePng(J(B, n), 40, 30, good);
    WriteText(J(B, "bad.png"), "this is not a picture");
    WritePng(J(B, "huge.png"), 16385, 1, std::vector<uint8_t>(65540, 0));
    WritePng(J(B, "size.png"), 7, 5, std::vector<uint8_t>(140, 0));
    const std::vector<std::string> P = {J(B, "one.png"), J(B, "two.png"), J(B, "three.png")};

    State st;
    st.FakeBin = J(R, "fakebin");
    st.PlaceBin = J(J(R, "place"), "bin");
    fs::create_directories(st.PlaceBin);

    SafeReplace::RecycleFn movingBin = [&st](const std::string& p, const std::string& original) {
        fs::create_directories(st.FakeBin);
        const std::string to =
            SelfTest::Join(st.FakeBin, std::to_string(st.Received.size()) + "-" +
                                           fs::path(original).filename().string());
        fs::rename(p, to);
        st.Received.push_back(original);
        return true;
    };
    SafeReplace::RecycleFn copyingBin = [&st](const std::string& p, const std::string& original) {
        fs::copy_file(p, SelfTest::Join(st.PlaceBin, fs::path(original).filename().string()),
                      fs::copy_options::overwrite_existing);
        fs::remove(p);
        return true;
    };
    SafeReplace::RecycleFn refusingBin = [](const std::string&, const std::string&) {
        return false;
    };
    SafeReplace::RecycleFn lyingBin = [](const std::string&, const std::string&) { return true; };
    SafeReplace::RecycleFn throwingBin = [](const std::string&, const std::string&) -> bool {
        throw std::system_error(EBUSY, std::generic_category(), "busy");
    };
    SafeReplace::RecycleFn deletingBin = [](const std::string& p, const std::string&) {
        fs::remove(p);
        return true;
    };
    SafeReplace::RecycleFn freeTargetBin = [&st](const std::string&, const std::string&) {
        ++st.FreeTarget;
        return true;
    };
    SafeReplace::RecycleFn keepBothBin = [&st](const std::string&, const std::string&) {
        ++st.KeepBoth;
        return true;
    };

    BatchSettings S0;
    S0.Options.Format = ExportFormat::WebpLossless;

    // [SECTION] Targets and runs

    SelfTest::Equal(J(J(B, "converted"), "one.webp"), BatchConverter::TargetFor(P[0], S0),
                    "the default target is a converted folder next to the original");
    {
        BatchSettings s = S0;
        s.Options.Format = ExportFormat::Jpeg;
        s.OutputFolder = J(R, "out");
        s.Suffix = "_small";
        SelfTest::Equal(J(J(R, "out"), "one_small.jpg"), BatchConverter::TargetFor(P[0], s),
                        "a chosen folder and suffix are used");
    }

    const std::string C = J(B, "converted");
    {
        std::vector<std::string> files = P;
        files.push_back(J(B, "bad.png"));
        const BatchResult r = BatchConverter::Run(
            files, S0, [&st](int32_t, int32_t, const std::string&) { st.Progress.fetch_add(1); },
            {}, 2, nullptr);
        SelfTest::Check(r.Converted == 3 && r.Failed == 1 && r.Errors.size() == 1 &&
                            r.Errors[0].first == J(B, "bad.png"),
                        "three pictures convert and the broken one is reported");
        SelfTest::Check(st.Progress.load() == 4 && r.BytesOut > 0 && r.BytesIn > 0,
                        "progress is reported for every file");
        SelfTest::Check(fs::exists(J(C, "two.webp")) && fs::exists(J(B, "two.png")),
                        "the converted files exist and the originals are untouched");
        SelfTest::Check(!HasPartFile(C), "no half-written files are left");
    }
    {
        BatchSettings s = S0;
        s.Existing = ExistingFilePolicy::Skip;
        const BatchResult r = BatchConverter::Run(P, s, nullptr, {}, 2, nullptr);
        SelfTest::Check(r.Skipped == 3 && r.Converted == 0,
                        "existing files are skipped on request");
    }
    {
        const BatchResult r = BatchConverter::Run(P, S0, nullptr, {}, 2, nullptr);
        SelfTest::Check(r.Converted == 3 && fs::exists(J(C, "one (2).webp")),
                        "or kept next to the new one with a number");
    }
    {
        BatchSettings s = S0;
        s.Options.Resize = ResizeMode::Percent;
        s.Options.Percent = 50;
        s.Existing = ExistingFilePolicy::Replace;
        const BatchResult r = BatchConverter::Run(P, s, nullptr, {}, 1, movingBin);
        SelfTest::Equal(20, WidthOf(J(C, "one.webp")),
                        "or replaced (the new file has the new size)");
        int32_t binned = 0;
        for (const auto& e : fs::directory_iterator(st.FakeBin)) {
            (void)e;
            ++binned;
        }
        SelfTest::Check(
            r.Converted == 3 && r.Recycled == 3 && st.Received.size() == 3 && binned == 3,
            "every replaced file went to the bin first");
        bool oldIntact = false;
        for (const auto& e : fs::directory_iterator(st.FakeBin)) {
            const std::string n = e.path().filename().string();
            if (n.size() >= 8 && n.compare(n.size() - 8, 8, "one.webp") == 0 &&
                WidthOf(e.path().string()) == 40)
                oldIntact = true;
        }
        SelfTest::Check(oldIntact, "the binned file is the old one, intact");
    }
    {
        BatchSettings s = S0;
        s.Existing = ExistingFilePolicy::Replace;
        const BatchResult r = BatchConverter::Run({P[0]}, s, nullptr, {}, 1, refusingBin);
        SelfTest::Check(r.Converted == 1 && r.Numbered == 1 && r.Recycled == 0,
                        "a file that cannot be recycled is reported");
        SelfTest::Check(WidthOf(J(C, "one.webp")) == 20 && fs::exists(J(C, "one (3).webp")),
                        "and is not overwritten: the new file gets a number");
    }
    {
        BatchSettings s;
        s.OutputFolder = B;
        s.Existing = ExistingFilePolicy::Replace;
        const BatchResult r = BatchConverter::Run({P[0]}, s, nullptr, {}, 2, nullptr);
        SelfTest::Check(r.Converted == 1 && fs::exists(J(B, "one (2).png")),
                        "the source is never the target");
    }

    // [SECTION] Size limit and safe replacement

    {
        BatchSettings s;
        s.OutputFolder = J(B, "bigout");
        const BatchResult r = BatchConverter::Run({J(B, "huge.png")}, s, nullptr, {}, 2, nullptr);
        SelfTest::Check(r.Failed == 1 && r.Converted == 0 && r.Errors.size() == 1 &&
                            r.Errors[0].second.find("16384") != std::string::npos &&
                            r.Errors[0].second.find("16385 x 1") != std::string::npos,
                        "a picture over the size limit fails with the reason");
        std::error_code ec;
        SelfTest::Check(!fs::exists(J(B, "bigout")) || fs::is_empty(J(B, "bigout"), ec),
                        "and nothing is written for it");
    }
    SelfTest::Equal(
        "This picture is 20000 x 12000; Lumora 1.0 can save and edit pictures up to 16384 "
        "pixels on a side.",
        PictureLimits::Refusal(20000, 12000), "the refusal reads as agreed");
    SelfTest::Check(!PictureLimits::TooLarge(16384, 16384) && PictureLimits::TooLarge(16385, 1) &&
                        PictureLimits::TooLarge(1, 16385),
                    "the limit is 16384 on either side");

    const std::string placeDir = J(R, "place");
    const std::string A = J(placeDir, "a.png");
    const std::string T = A + ".part";
    WriteText(A, "old");
    WriteText(T, "new");
    {
        const PlaceResult p = SafeReplace::Place(T, A, copyingBin);
        SelfTest::Check(p.Recycled && !p.Numbered && p.Path == A && ReadText(A) == "new" &&
                            ReadText(J(st.PlaceBin, "a.png")) == "old",
                        "the old file is in the bin and the new one is in place");
    }
    WriteText(T, "newer");
    {
        const PlaceResult p = SafeReplace::Place(T, A, refusingBin);
        SelfTest::Check(p.Numbered && p.Path == J(placeDir, "a (2).png") && ReadText(A) == "new" &&
                            ReadText(p.Path) == "newer",
                        "a bin that refuses leaves the old file alone");
    }
    WriteText(T, "x");
    {
        const PlaceResult p = SafeReplace::Place(T, A, lyingBin);
        SelfTest::Check(p.Numbered && ReadText(A) == "new",
                        "a bin that says yes but leaves the file is not believed");
    }
    WriteText(T, "y");
    {
        const PlaceResult p = SafeReplace::Place(T, A, throwingBin);
        SelfTest::Check(p.Numbered && ReadText(A) == "new",
                        "a bin that throws is treated as a refusal");
    }
    WriteText(T, "z");
    st.FreeTarget = 0;
    {
        const std::string fresh = J(placeDir, "fresh.png");
        const PlaceResult p = SafeReplace::Place(T, fresh, freeTargetBin);
        SelfTest::Check(!p.Recycled && !p.Numbered && st.FreeTarget == 0 && ReadText(fresh) == "z",
                        "a free target does not touch the bin");
    }
    {
        const std::string lost = J(placeDir, "lost.png");
        WriteText(lost, "old");
        // The placement flushes the temporary file before it touches the old one, so a
        // temporary file missing from the start fails early with the old file untouched; the
        // move after a recycle fails when the temporary file vanishes during the recycle.
        const std::string temp = J(placeDir, "no-such-temp.part");
        WriteText(temp, "new");
        std::string message;
        try {
            SafeReplace::Place(
                temp, lost,
                [&deletingBin, &temp](const std::string& p, const std::string& original) {
                    fs::remove(temp);
                    return deletingBin(p, original);
                });
        } catch (const std::exception& e) {
            message = e.what();
        }
        // The trash is "the Trash" here; both words are looked for.
        SelfTest::Check(message.find("Trash") != std::string::npos &&
                            message.find("lost.png") != std::string::npos,
                        "a failed move after recycling says the old file is in the Trash");
    }
    fs::create_directories(J(R, "unc"));
    WriteText(J(J(R, "unc"), "keep.txt"), "keep");
    SelfTest::Line(
        "note [batch] the network-path recycle refusal check was SKIPPED: this system has no "
        "network path to this folder");

    // [SECTION] Header, twins, guard and cancellation

    {
        std::vector<uint8_t> bytes = ReadBytes(J(B, "size.png"));
        const auto size = PictureLimits::PngSize(bytes);
        const std::vector<uint8_t> zeros(40, 0);
        const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 20);
        SelfTest::Check(size && *size == PictureSize{7, 5} && !PictureLimits::PngSize(zeros) &&
                            !PictureLimits::PngSize(head),
                        "a PNG's size is read from its header");
        bytes[16] = 0x00;
        bytes[17] = 0x00;
        bytes[18] = 0x4E;
        bytes[19] = 0x21;
        const auto big = PictureLimits::PngSize(bytes);
        SelfTest::Check(big && PictureLimits::TooLarge(big->Width, big->Height),
                        "and a PNG over the limit is seen as too large without decoding it");
    }
    {
        const std::string twin = J(R, "twin");
        fs::create_directories(J(twin, "a"));
        fs::create_directories(J(twin, "b"));
        fs::copy_file(P[0], J(J(twin, "a"), "same.png"), fs::copy_options::overwrite_existing);
        fs::copy_file(P[1], J(J(twin, "b"), "same.png"), fs::copy_options::overwrite_existing);
        const std::vector<std::string> twins = {J(J(twin, "a"), "same.png"),
                                                J(J(twin, "b"), "same.png")};
        BatchSettings s = S0;
        s.OutputFolder = J(twin, "out");
        const BatchResult r = BatchConverter::Run(twins, s, nullptr, {}, 2, refusingBin);
        SelfTest::Check(r.Converted + r.Failed == 2 && !HasPartFile(J(twin, "out")),
                        "two sources with the same target leave no temp files");
        st.KeepBoth = 0;
        s.OutputFolder = J(twin, "out2");
        const BatchResult r2 = BatchConverter::Run(twins, s, nullptr, {}, 1, keepBothBin);
        SelfTest::Check(st.KeepBoth == 0 && r2.Converted == 2 && r2.Recycled == 0 &&
                            fs::exists(J(J(twin, "out2"), "same.webp")) &&
                            fs::exists(J(J(twin, "out2"), "same (2).webp")),
                        "Keep both never recycles: both outputs exist, the second as (2)");
    }
    {
        constexpr uint32_t kRecycle = 0x80;
        RecycleGuard::Sink* g = RecycleGuard::NewTestBlock(false);
        RecycleGuard::Sink* h = RecycleGuard::NewTestBlock(true);
        SelfTest::Check(RecycleGuard::PreDelete(g, kRecycle) == com::S_OK &&
                            RecycleGuard::PreDelete(g, 0) == trash::E_ABORT &&
                            RecycleGuard::PreDelete(g, 0x202) == trash::E_ABORT,
                        "the guard lets a recycle through and refuses a permanent delete");
        SelfTest::Check(RecycleGuard::PreDelete(h, kRecycle) == trash::E_ABORT,
                        "the guard refuses even a recycle once the caller has abandoned the call");
        RecycleGuard::FreeTestBlock(g);
        RecycleGuard::FreeTestBlock(h);
        RecycleGuard::Call call;
        SelfTest::Check(RecycleGuard::PreDelete(call.Block(), kRecycle) == com::S_OK,
                        "a fresh call is not abandoned");
        call.Abandon();
        SelfTest::Check(RecycleGuard::PreDelete(call.Block(), kRecycle) == trash::E_ABORT,
                        "abandoning a call makes its guard refuse");
        call.Free();
        call.Abandon();
        call.Free();
    }
    {
        std::stop_source cancelled;
        cancelled.request_stop();
        BatchSettings s = S0;
        s.OutputFolder = J(B, "never");
        const BatchResult r = BatchConverter::Run(P, s, nullptr, cancelled.get_token(), 2, nullptr);
        SelfTest::Check(r.Cancelled && r.Converted == 0 && !fs::exists(J(B, "never")),
                        "a cancelled run does nothing");
    }
}

}  // namespace lumora
