// A FAT image mounted with fusefat, for the tests that need a file system without unnamed files,
// hard links or a rename that refuses to overwrite, whose inode numbers change with every mount.
//
// fusefat runs in the foreground as the child of a keeper process, never of the test:
// - an unmount ends only when the daemon has ended, so the image is whole on disk before the next
//   mount or a check reads it (two daemons writing one image left a directory whose cluster chain
//   held a free cluster, and fusefat later spun on it);
// - every step (a mount, the test's use of the mounted card up to its next unmount, an unmount)
//   has a limit. A step that overruns means fusefat stopped answering: the keeper aborts the FUSE
//   connection, kills the daemon and unmounts the card lazily, so the requests waiting on the card
//   fail instead of holding the test in uninterruptible sleep, where no signal (not even the test
//   runner's SIGKILL) ends it. The test goes on and fails with the keeper's sentence;
// - the keeper is in a session of its own and no descendant of the test, so a runner that ends the
//   test's process tree or a Ctrl+C leaves it be, and when the test's process ends, however it
//   ends, the keeper unmounts the card and ends the daemon.
// The limit only catches a hang: the default is far above what a step takes on a loaded machine.
#pragma once

#include <chrono>
#include <string>

namespace lumora::testing {

class FatCard {
public:
    static constexpr std::chrono::seconds kStepLimit{60};

    // Makes a 16 MiB image and the mount folder in `folder`, and starts the keeper; nothing is
    // mounted yet.
    explicit FatCard(const std::string& folder, std::chrono::seconds stepLimit = kStepLimit);
    // Unmounts the card and ends the keeper. The test fails when fusefat had to be ended at any
    // step (Trouble() says why) or when the card would not unmount.
    ~FatCard();
    FatCard(const FatCard&) = delete;
    FatCard& operator=(const FatCard&) = delete;

    const std::string& Folder() const { return mount_; }
    const std::string& Image() const { return image_; }
    // True once the card is mounted (at once when it is).
    bool Mount();
    // True once nothing is mounted and the daemon has ended (at once when nothing is).
    bool Unmount();
    // Why the last Mount or Unmount failed, in one sentence.
    const std::string& Why() const { return why_; }
    // Once fusefat had to be ended, the card is given up: every later Mount fails, and Trouble()
    // names fusefat and the step it stopped answering in.
    bool Lost() const { return !trouble_.empty(); }
    const std::string& Trouble() const { return trouble_; }

    // Whether anything is mounted at `folder` or below it.
    static bool AnyMountAtOrBelow(const std::string& folder);

private:
    bool Ask(char command);

    std::string image_, mount_;
    std::string why_, trouble_;
    int keeper_ = -1;  // our end of the socket to the keeper
};

}  // namespace lumora::testing
