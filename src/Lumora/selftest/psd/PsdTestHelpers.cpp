#include "selftest/psd/PsdTestHelpers.h"

#include <cxxabi.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "image/ImageDecodeException.h"
#include "selftest/SelfTest.h"

namespace lumora::psdtest {

namespace {

// The class name of an exception without its namespace.
std::string ClassName(const std::exception& e) {
    if (const auto* le = dynamic_cast<const Error*>(&e)) return le->TypeName();
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && d ? d.get() : mangled;
    const size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

std::string Folder() {
    return SelfTest::Join(SelfTest::Root(), "psd");
}

std::string Write(const std::string& name, const PsdFile& file) {
    const std::string path = SelfTest::Join(Folder(), name);
    const std::vector<uint8_t> bytes = file.Build();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

std::array<int, 4> Px(const DecodedImage& image, int x, int y) {
    const auto& p = image.Pixels();
    const int64_t i = (static_cast<int64_t>(x) + static_cast<int64_t>(y) * image.Width()) * 4;
    if (x < 0 || y < 0 || i < 0 || i + 4 > static_cast<int64_t>(p.size()))
        throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") outside the picture");
    const size_t u = static_cast<size_t>(i);
    return {p[u], p[u + 1], p[u + 2], p[u + 3]};
}

std::optional<std::string> Failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const ImageDecodeException& e) {
        const NativeCodecException* inner = e.NativeInner();
        if (inner && inner->Code() == -9) return "WRONG INTERNAL ERROR: " + std::string(e.what());
        return std::string(e.what());
    } catch (const std::exception& e) {
        return "WRONG EXCEPTION " + ClassName(e) + ": " + e.what();
    }
    return std::nullopt;
}

}  // namespace lumora::psdtest
