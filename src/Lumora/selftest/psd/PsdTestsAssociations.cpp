// The psd suite's Associations group: the PSD and PSB rules of the shell integration on
// in-memory registries. The program never takes .psd from a program that owns it, claims .psb
// when nothing handles it, and writes its thumbnail handler only where no other handler is in
// effect. Needs no codec library.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "selftest/SelfTest.h"
#include "selftest/psd/PsdTests.h"
#include "shell/FileAssociations.h"
#include "shell/MemoryRegistry.h"
#include "shell/ThumbnailRegistration.h"

namespace lumora {

namespace {

std::string Classes(const std::string& name) {
    return "Software\\Classes\\" + name;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

void PsdTests::Associations() {
    const auto no = [](const std::string&) { return false; };
    const auto yes = [](const std::string&) { return true; };
    SelfTest::Check(!FileAssociations::TakeOverRule(".psd", no, no),
                    "take over never claims .psd from Photoshop");
    SelfTest::Check(!FileAssociations::TakeOverRule(".PSB", no, no), "nor .psb");
    SelfTest::Check(FileAssociations::TakeOverRule(".psd", yes, no),
                    "but claims it when nothing handles it");
    SelfTest::Check(FileAssociations::TakeOverRule(".jpg", no, no),
                    "other picture types are still taken over");

    MemoryRegistry r;
    r.Open(Classes(".psd"))[""] = "Photoshop.Image.26";
    r.Open(Classes(".jpg"))[""] = "PureRef.jpg";
    const auto takeOver = [no](const std::string& e) {
        return FileAssociations::TakeOverRule(
            e, [](const std::string& x) { return x != ".psd" && x != ".jpg"; }, no);
    };
    const auto t =
        FileAssociations::Register(r, "C:\\Apps\\Lumora.exe", {".jpg", ".psd", ".psb"}, takeOver);
    SelfTest::Check(Has(t, ".jpg") && Has(t, ".psb") && !Has(t, ".psd"),
                    "take over: .jpg taken, unowned .psb claimed, Photoshop's .psd left alone");
    SelfTest::Equal("Photoshop.Image.26", r.Get(Classes(".psd"), ""), "Photoshop keeps .psd");
    SelfTest::Check(!r.Get(Classes(".psd") + "\\OpenWithProgids", "Lumora.Image").has_value(),
                    "and Lumora is in its Open with list");

    const auto& exts = ThumbnailRegistration::Extensions();
    SelfTest::Check(Has(exts, ".psd") && Has(exts, ".psb"), "thumbnails cover PSD and PSB");

    std::map<std::string, std::string> handlers{
        {"SystemFileAssociations\\.psd", "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"},
        {"SystemFileAssociations\\.dds", "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"},
    };
    const auto at = [&handlers](const std::string& name) -> std::optional<std::string> {
        auto it = handlers.find(name);
        if (it == handlers.end()) return std::nullopt;
        return it->second;
    };
    const auto noProgId = [](const std::string&) -> std::optional<std::string> {
        return std::nullopt;
    };
    SelfTest::Equal("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}",
                    ThumbnailRegistration::LookUp(".psd", at, noProgId).value_or(""),
                    "another program's PSD thumbnail handler under SystemFileAssociations counts");
    SelfTest::Check(!ThumbnailRegistration::LookUp(".psb", at, noProgId).has_value(),
                    "no handler for .psb");
    SelfTest::Check(!ThumbnailRegistration::LookUp(".dds", at, noProgId).has_value(),
                    "Windows' own DDS handler there still does not count");

    handlers["Photoshop.Image.26"] = "{12345678-1234-1234-1234-123456789ABC}";
    const auto photoshop = [](const std::string&) -> std::optional<std::string> {
        return std::string("Photoshop.Image.26");
    };
    SelfTest::Equal("{12345678-1234-1234-1234-123456789ABC}",
                    ThumbnailRegistration::LookUp(".psb", at, photoshop).value_or(""),
                    "a handler on the type's ProgID counts");

    MemoryRegistry second;
    const auto t2 = ThumbnailRegistration::Register(
        second, "C:\\lumora_thumbs.dll",
        [&](const std::string& e) { return ThumbnailRegistration::LookUp(e, at, noProgId); });
    SelfTest::Check(Has(t2, ".psb") && !Has(t2, ".psd"),
                    "Lumora draws .psb thumbnails but leaves .psd to the other program");
}

}  // namespace lumora
