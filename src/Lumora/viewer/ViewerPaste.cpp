// Paste: a copied file opens in the window; a copied picture is shown without a file until it
// is saved. PNG bytes pass through a private file (the decoders read paths), kept in a folder of
// our own that only this user can enter, created exclusively and removed after decoding.
//
// Sections: Private paste file, Paste
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <random>
#include <stdexcept>
#include <system_error>

#include "browse/ImageSession.h"
#include "decode/ImageDecoder.h"
#include "export/ExportTempFile.h"
#include "files/ClipboardOps.h"
#include "files/PictureLimits.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

namespace {

// [SECTION] Private paste file

std::string RandomHex32() {
    std::random_device rd;  // names must not be guessable in a folder others may see
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const uint32_t v = rd();
        for (int k = 0; k < 8; ++k)
            s += digits[(v >> (k * 4)) & 15u];
    }
    return s;
}

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// TMPDIR/lumora-<uid>: a real folder (never a link) owned by this user with mode 0700.
std::string PrivateFolder() {
    const std::string folder =
        ExportTempFile::TempFolder() + "/lumora-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) ThrowErrno("cannot make the folder");
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) ThrowErrno("cannot read the folder");
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw std::runtime_error("the paste folder is not ours");
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        ThrowErrno("cannot protect the folder");
    return folder;
}

// Writes the bytes to a new owner-only file and decodes it; the file is removed either way.
DecodedImage DecodePng(const std::vector<uint8_t>& bytes) {
    const std::string folder = PrivateFolder();
    std::string path;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        path = folder + "/paste-" + RandomHex32() + ".png";
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) ThrowErrno("cannot make the paste file");
    }
    if (fd < 0) throw std::runtime_error("cannot make the paste file");
    struct Remove {
        std::string Path;
        ~Remove() { ::unlink(Path.c_str()); }  // a failing removal is ignored
    } remove{path};
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "cannot write the paste file");
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) ThrowErrno("cannot write the paste file");
    return ImageDecoder::Decode(path, DecodeRequest{16384, 16384});
}

}  // namespace

// [SECTION] Paste

void ViewerFiles::Paste() {
    ApplyPaste(ClipboardOps::GetPasted(OwnerId()));
}

void ViewerFiles::ApplyPaste(PasteResult pasted) {
    if (!pasted.Found) {
        Window.ShowToast("The clipboard has no picture.");
        Window.Wake(1);
        return;
    }
    if (pasted.Refusal) {
        Window.ShowToast(*pasted.Refusal);
        return;
    }
    if (pasted.Path) {
        struct stat st {};
        if (::stat(pasted.Path->c_str(), &st) != 0) {
            Window.ShowToast("The copied file is not there any more.");
        } else if (!S_ISREG(st.st_mode)) {
            Window.ShowToast("That picture could not be read.");
        } else {
            Window.ErrorText.reset();
            if (Window.Session) Window.Session->Open(*pasted.Path);
        }
        Window.Wake(1);
        return;
    }
    DecodedImagePtr picture;
    if (pasted.Png) {
        // A picture too large is refused from its header, before a byte is written or decoded.
        if (const std::optional<PictureSize> size = PictureLimits::PngSize(*pasted.Png);
            size && PictureLimits::TooLarge(size->Width, size->Height)) {
            Window.ShowToast(PictureLimits::PasteRefusal(size->Width, size->Height));
            return;
        }
        try {
            picture = std::make_shared<const DecodedImage>(DecodePng(*pasted.Png));
        } catch (const std::exception&) {
            picture.reset();
        }
    } else if (pasted.Image) {
        picture = std::make_shared<const DecodedImage>(std::move(*pasted.Image));
    }
    if (!picture || picture->Width() <= 0 || picture->Height() <= 0) {
        Window.ShowToast("That picture could not be read.");
        return;
    }
    if (PictureLimits::TooLarge(picture->SourceWidth(), picture->SourceHeight())) {
        Window.ShowToast(
            PictureLimits::PasteRefusal(picture->SourceWidth(), picture->SourceHeight()));
        return;
    }
    const DecodedImagePtr previousImage = Window.CurrentImage;
    const std::optional<std::string> previousPath = Window.CurrentPath;
    const std::optional<std::string> previousError = Window.ErrorText;
    if (Window.CurrentPath) {
        const size_t slash = Window.CurrentPath->rfind('/');
        if (slash != std::string::npos)
            PasteBaseFolder = slash == 0 ? std::string("/") : Window.CurrentPath->substr(0, slash);
    }
    try {
        Window.CurrentPath.reset();
        Window.ErrorText = "Picture from the clipboard";
        Window.SetImage(picture);
        Window.View.Mode = static_cast<FitMode>(Window.DefaultFit());
        Window.UpdateTitle();
    } catch (const std::exception&) {
        // Out of memory, a graphics failure or a picture the device refuses: the previous
        // picture comes back, uploaded again.
        Window.CurrentPath = previousPath;
        Window.ErrorText = previousError;
        try {
            Window.SetImage(previousImage);
        } catch (const std::exception&) {
            Window.CurrentImage = previousImage;
        }
        Window.UpdateTitle();
        Window.ShowToast("That picture could not be shown: the graphics card could not take it.");
    }
    Window.Wake(1);
}

}  // namespace lumora
