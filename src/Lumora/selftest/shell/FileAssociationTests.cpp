#include "selftest/shell/FileAssociationTests.h"

#include <string>
#include <string_view>
#include <vector>

#include "formats/DecodeFormats.h"
#include "selftest/SelfTest.h"
#include "shell/ThumbnailRegistration.h"

namespace lumora {

namespace {

const std::string ProgramPath = "C:\\Apps\\Lumora\\Lumora.exe";
const std::string LibraryPath = "C:\\Apps\\Lumora\\lumora_thumbs.dll";
const std::string ProgIdKey = "Software\\Classes\\Lumora.Image";
const std::string CommandKey = ProgIdKey + "\\shell\\open\\command";
const std::string CapabilitiesKey = "Software\\Ostrell\\Lumora\\Capabilities";
const std::string CapabilityTypesKey = CapabilitiesKey + "\\FileAssociations";
const std::string RegisteredKey = "Software\\RegisteredApplications";
const std::string PreviousKey = "Software\\Ostrell\\Lumora\\PreviousDefaults";
const std::string ProviderClassKey =
    "Software\\Classes\\CLSID\\{5B0F3C7E-9A24-4D6B-8E1A-3C7D52F0A9B4}";
const std::string OtherHandlerId = "{11111111-2222-3333-4444-555555555555}";

std::string Classes(const std::string& ext) {
    return "Software\\Classes\\" + ext;
}
std::string OpenWith(const std::string& ext) {
    return Classes(ext) + "\\OpenWithProgids";
}
std::string Handler(const std::string& ext) {
    return Classes(ext) + "\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
}

// An empty value exists and holds no text; Get answers "<missing>" for one that does not.
bool IsEmptyValue(const MemoryRegistry& r, const std::string& path, const std::string& name) {
    return !r.Get(path, name).has_value();
}

bool AnyKeyStartsWith(const MemoryRegistry& r, const std::string& prefix) {
    for (const auto& [path, values] : r.Keys())
        if (path.size() >= prefix.size() &&
            RegistryEqualsNoCase(std::string_view(path).substr(0, prefix.size()), prefix))
            return true;
    return false;
}

}  // namespace

void FileAssociationTests::Run() {
    const std::string openCommand = "\"" + ProgramPath + "\" \"%1\"";

    // Registry A: registration without claims, then unregistration, twice.
    {
        MemoryRegistry a;
        a.Open(OpenWith(".jpg"))["jpegfile"] = std::nullopt;
        const std::vector<std::string> extensions{".jpg", ".PNG", ".png"};
        FileAssociations::Register(a, ProgramPath, extensions, nullptr);
        SelfTest::Equal("Picture", a.Get(ProgIdKey, ""), "ProgId has a friendly name");
        SelfTest::Equal(openCommand, a.Get(CommandKey, ""), "open command passes the file");
        SelfTest::Check(IsEmptyValue(a, OpenWith(".jpg"), "Lumora.Image"),
                        "Lumora is added to .jpg Open with");
        SelfTest::Check(IsEmptyValue(a, OpenWith(".jpg"), "jpegfile"),
                        "another program's Open with entry is kept");
        SelfTest::Equal("Lumora.Image", a.Get(CapabilityTypesKey, ".png"),
                        "capabilities map .png (lowercased, once)");
        SelfTest::Equal(CapabilitiesKey, a.Get(RegisteredKey, "Lumora"),
                        "Lumora is listed in registered applications");

        FileAssociations::Register(a, ProgramPath, extensions, nullptr);
        FileAssociations::Unregister(a, extensions);
        SelfTest::Check(!a.HasKey(ProgIdKey), "unregister removes the ProgId");
        SelfTest::Check(!AnyKeyStartsWith(a, "Software\\Ostrell\\Lumora"),
                        "unregister removes the capabilities tree");
        SelfTest::Equal(MemoryRegistry::Missing, a.Get(RegisteredKey, "Lumora"),
                        "unregister removes the registered application");
        SelfTest::Check(IsEmptyValue(a, OpenWith(".jpg"), "jpegfile") &&
                            a.Get(OpenWith(".jpg"), "Lumora.Image") ==
                                std::optional<std::string>(MemoryRegistry::Missing),
                        "unregister keeps other entries and drops ours");
        FileAssociations::Unregister(a, extensions);
    }

    // Registry B: claims only where the rule agrees; unregistering gives them back.
    {
        MemoryRegistry b;
        b.Open(Classes(".png"))[""] = "pngfile";
        const std::vector<std::string> extensions{".dds", ".png", ".exr"};
        const auto claimed = FileAssociations::Register(
            b, ProgramPath, extensions, [](const std::string& e) { return e != ".png"; });
        SelfTest::Check(claimed == std::vector<std::string>{".dds", ".exr"},
                        "only the types nobody handles are claimed");
        SelfTest::Equal("Lumora.Image", b.Get(Classes(".dds"), ""),
                        "a claimed type opens with Lumora");
        SelfTest::Equal("pngfile", b.Get(Classes(".png"), ""),
                        "a type another program handles keeps its default");
        SelfTest::Check(IsEmptyValue(b, OpenWith(".png"), "Lumora.Image"),
                        "but Lumora is still in its Open with list");

        FileAssociations::Register(b, ProgramPath, {".dds"}, nullptr);
        FileAssociations::Unregister(b, extensions);
        SelfTest::Check(b.Get(Classes(".dds"), "") == std::optional<std::string>("<missing>") &&
                            b.Get(Classes(".exr"), "") == std::optional<std::string>("<missing>"),
                        "unregister gives a claimed default back");
        SelfTest::Equal("pngfile", b.Get(Classes(".png"), ""),
                        "and never removes another program's default");
    }

    // Registry C: taking over, the remembered default, and a default changed afterwards.
    {
        MemoryRegistry c;
        c.Open(Classes(".jpg"))[""] = "PureRef.jpg";
        c.Open(Classes(".bmp"))[""] = "PureRef.bmp";
        FileAssociations::Register(c, ProgramPath, {".jpg", ".bmp", ".webp"},
                                   [](const std::string& e) { return e != ".bmp"; });
        SelfTest::Equal("Lumora.Image", c.Get(Classes(".jpg"), ""),
                        "a type another program handles can be taken over");
        SelfTest::Equal("PureRef.bmp", c.Get(Classes(".bmp"), ""),
                        "a type that is not claimable is left alone");

        FileAssociations::Register(c, ProgramPath, {".jpg"},
                                   [](const std::string&) { return true; });
        SelfTest::Equal("PureRef.jpg", c.Get(PreviousKey, ".jpg"),
                        "the replaced default is remembered");

        c.SetString(Classes(".webp"), "", "someoneElse");
        FileAssociations::Unregister(c, {".jpg", ".bmp", ".webp"});
        SelfTest::Equal("PureRef.jpg", c.Get(Classes(".jpg"), ""),
                        "unregister gives the old default back");
        SelfTest::Equal("someoneElse", c.Get(Classes(".webp"), ""),
                        "and leaves a default somebody changed afterwards");
    }

    Thumbnails();
    StepBack();
}

void FileAssociationTests::Thumbnails() {
    MemoryRegistry d;
    // Another program's handler for TGA files, under every name they go by.
    for (std::string_view e : DecodeFormats::Of(FormatId::Tga).Extensions)
        d.Open(Handler(std::string(e)))[""] = OtherHandlerId;
    const auto lookUp = [&d](const std::string& ext) { return d.GetString(Handler(ext), ""); };

    const auto r = ThumbnailRegistration::Register(d, LibraryPath, lookUp);
    SelfTest::Check(r == std::vector<std::string>{".dds", ".hdr", ".psd", ".psb"},
                    "thumbnails are registered for DDS, HDR, PSD and PSB, not for a type that "
                    "already has a handler");
    SelfTest::Equal(LibraryPath, d.Get(ProviderClassKey + "\\InprocServer32", ""),
                    "the class points at the provider DLL");
    SelfTest::Equal("Both", d.Get(ProviderClassKey + "\\InprocServer32", "ThreadingModel"),
                    "with a threading model Explorer accepts");
    SelfTest::Equal(OtherHandlerId, d.Get(Handler(".tga"), ""), "the other handler is untouched");

    ThumbnailRegistration::Register(d, LibraryPath, lookUp);
    SelfTest::Equal("{5B0F3C7E-9A24-4D6B-8E1A-3C7D52F0A9B4}", d.Get(Handler(".dds"), ""),
                    "registering again keeps the entry");

    ThumbnailRegistration::Unregister(d, lookUp);
    SelfTest::Check(
        !d.HasKey(Handler(".dds")) && !d.HasKey(Handler(".hdr")) && !d.HasKey(ProviderClassKey),
        "unregistering removes Lumora's entries");
    SelfTest::Equal(OtherHandlerId, d.Get(Handler(".tga"), ""),
                    "but never another program's handler");
    ThumbnailRegistration::Unregister(d, lookUp);
}

}  // namespace lumora
