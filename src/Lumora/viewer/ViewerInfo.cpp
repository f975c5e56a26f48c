// The info panel: file facts, picture facts and the metadata rows read on the thread pool.
#include "common/NumberText.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

std::string ViewerWindow::Bytes(int64_t n) {
    if (n < 1024) return std::to_string(n) + " bytes";
    if (n < 1'048'576) return NumberText::Fixed(double(n) / 1024.0, 0) + " KB";
    return NumberText::Fixed(double(n) / 1'048'576.0, 1) + " MB";
}

}  // namespace lumora
