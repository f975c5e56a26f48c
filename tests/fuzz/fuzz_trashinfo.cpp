// libFuzzer target of the two trash record readers, both fed the same bytes: the trash's
// information file (TrashInfo::Parse) and the Recycle Bin's "$I" record (RecycleInfo::Parse).
// Beyond not crashing: an accepted information file names a usable path and reads back the same
// after Format, and an accepted "$I" record has a non-empty, valid UTF-8 path.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "common/Utf8Text.h"
#include "files/RecycleInfo.h"
#include "fuzz_broken.h"
#include "trash/TrashInfo.h"

using lumora::fuzz::Broken;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto info = lumora::trash::TrashInfo::Parse(text)) {
        if (info->Path.empty() || info->Path.find('\0') != std::string::npos)
            Broken("trash info path empty or holding a NUL");
        const auto back = lumora::trash::TrashInfo::Parse(
            lumora::trash::TrashInfo::Format(info->Path, info->Deleted));
        if (!back || back->Path != info->Path || !(back->Deleted == info->Deleted))
            Broken("trash info does not read back after Format");
    }
    if (const auto rec = lumora::RecycleInfo::Parse(std::span<const uint8_t>(data, size))) {
        if (rec->OriginalPath.empty() || !lumora::IsValidUtf8(rec->OriginalPath))
            Broken("recycle info path empty or not UTF-8");
        if (rec->DeletedUtc.Ticks() <= 0) Broken("recycle info time not after its origin");
    }
    return 0;
}
