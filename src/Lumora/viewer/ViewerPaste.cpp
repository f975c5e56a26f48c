// Paste: a copied file opens in the window; a copied picture is shown without a file until it
// is saved. PNG bytes pass through a private file (the decoders read paths), kept in a folder of
// our own that only this user can enter, created exclusively and removed after decoding.
//
// The clipboard is read, and a PNG decoded, on a worker: another program may take its time to
// send (up to the paste's deadline), and the window keeps drawing meanwhile, says "Pasting..."
// and lets Esc stop it. The worker holds a shared PasteJob, never the window; the window takes
// the result of the job it still waits for and drops any other.
//
// Sections: Private paste file, Paste
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <system_error>

#include "browse/ImageSession.h"
#include "common/ThreadPool.h"
#include "decode/ImageDecoder.h"
#include "export/ExportTempFile.h"
#include "files/ClipboardOps.h"
#include "files/PictureLimits.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerMessages.h"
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

// What the clipboard holds, with a PNG already decoded into Image (or refused): the part of a
// paste that may wait on another program or take long, done off the UI thread.
PasteResult FetchPaste(unsigned long owner, const ClipboardOps::PasteLimits& limits) {
    PasteResult pasted;
    try {
        pasted = ClipboardOps::GetPasted(owner, limits);
        if (pasted.Png) {
            std::vector<uint8_t> png = std::move(*pasted.Png);
            pasted.Png.reset();
            if (const std::optional<PictureSize> size = PictureLimits::PngSize(png);
                size && PictureLimits::TooLarge(size->Width, size->Height))
                pasted.Refusal = PictureLimits::PasteRefusal(size->Width, size->Height);
            else
                pasted.Image = DecodePng(png);
        }
    } catch (const std::exception&) {
        // A picture that does not decode, or no memory for it.
        pasted = PasteResult{};
        pasted.Found = true;
        pasted.Problem = "That picture could not be read.";
    }
    return pasted;
}

}  // namespace

// The paste a worker runs for a window: its stop, and its result once there.
struct PasteJob {
    std::stop_source Stop;
    std::mutex Lock;
    std::optional<PasteResult> Result;
};

// [SECTION] Paste

void ViewerFiles::Paste() {
    if (PasteUnderWay) {
        Window.ShowToast(kPastingText);
        return;
    }
    const win::HWND handle = Window.Handle();
    const ClipboardOps::PasteLimits limits{
        std::chrono::steady_clock::now() + ClipboardOps::kPasteTime, {}};
    if (!handle) {
        // A window without a handle (no display) has no message to be told by.
        ApplyPaste(FetchPaste(OwnerId(), limits));
        return;
    }
    auto job = std::make_shared<PasteJob>();
    PasteUnderWay = job;
    Window.ShowToast(kPastingText);
    ThreadPool::Shared().Post([job, handle, owner = OwnerId(), deadline = limits.Deadline] {
        PasteResult pasted = FetchPaste(owner, {deadline, job->Stop.get_token()});
        {
            std::lock_guard lock(job->Lock);
            job->Result = std::move(pasted);
        }
        // A window closed meanwhile has a handle that names nothing: the post just fails.
        win::PostMessage(handle, viewermsg::Paste, 0, 0);
    });
}

void ViewerFiles::OnPasteMessage() {
    const std::shared_ptr<PasteJob> job = PasteUnderWay;
    if (!job) return;  // stopped meanwhile: its result goes unused
    std::optional<PasteResult> pasted;
    {
        std::lock_guard lock(job->Lock);
        pasted.swap(job->Result);
    }
    if (!pasted) return;  // an earlier, stopped job's message; this one's is still to come
    PasteUnderWay.reset();
    if (Window.Toast && *Window.Toast == kPastingText) Window.Toast.reset();
    ApplyPaste(std::move(*pasted));
    Window.Wake(1);
}

bool ViewerFiles::CancelPaste(bool tell) {
    if (!PasteUnderWay) return false;
    PasteUnderWay->Stop.request_stop();
    PasteUnderWay.reset();
    if (tell) Window.ShowToast("Paste stopped.");
    return true;
}

void ViewerFiles::ApplyPaste(PasteResult pasted) {
    if (pasted.Cancelled) return;
    if (pasted.Problem) {
        Window.ShowToast(*pasted.Problem);
        return;
    }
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
