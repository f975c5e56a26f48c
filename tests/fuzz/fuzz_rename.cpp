// libFuzzer target of the rename prompt's way back from the shown text to a file name's bytes:
// the input is an old name (any bytes, as Linux keeps names) and, after its first NUL, the text
// the user typed (made UTF-8, as the prompt hands it over). Beyond not crashing: the unedited
// text gives the old name back byte for byte; any name it makes shows exactly as the text the
// user typed; a UTF-8 old name takes the typed text as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Utf8Text.h"
#include "files/RenameRules.h"
#include "fuzz_broken.h"

using lumora::fuzz::Broken;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using lumora::RenameRules;
    using lumora::ValidUtf8;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\0');
    const std::string original(all.substr(0, cut));
    const std::string typed = cut == std::string_view::npos ? "" : ValidUtf8(all.substr(cut + 1));

    if (RenameRules::NameFromEdit(original, ValidUtf8(original)) != original)
        Broken("the unedited name does not come back as it was");
    const auto name = RenameRules::NameFromEdit(original, typed);
    if (name && ValidUtf8(*name) != typed) Broken("the name does not show as the typed text");
    if (lumora::IsValidUtf8(original) && name != typed)
        Broken("a UTF-8 name is not taken as typed");
    return 0;
}
